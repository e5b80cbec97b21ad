/*
 * Runs a paged tutorial: it opens the panel, works out the page from the scrollbar and rebuilds a
 * row of dots that marks it. A stored integer decides whether the tutorial opens by itself; Start
 * reads it and SetTutorialCompleted clears it. StartPlay does the opening in timed steps, and
 * Update follows the scrolling afterwards. They all end in CreateIndex, which also tells the scene
 * whether the page is the last one.
 */
#include "ui/TutorialHandler.h"

#include <algorithm>
#include <stdexcept>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/StoredSettings.h"
#include "engine/ui/UI.h"

// A flag never stored reads as 1, so a new user gets the tutorial; SetTutorialCompleted stores 0.
bool TutorialHandler::haveToShowHelp() const {
    return engine::StoredSettings::GetInt(FlagKey(), 1) == 1;
}

void TutorialHandler::Start() {
    // A finished tutorial raises endTutorial at once so the scene can move on. This comes before
    // the reference check, so it happens even when the component is about to be removed.
    if (!haveToShowHelp()) EndTutorialButton();
    if (!TEMPLATE_indexPointer.Get() || !slideContainer.Get() || !scrollbar.Get()) {
        // Collects every unset name for one log line, such as "slideContainer, scrollbar".
        std::string missing;
        for (auto [set, name] :
             {std::pair{TEMPLATE_indexPointer.Get() != nullptr, "TEMPLATE_indexPointer"},
              std::pair{slideContainer.Get() != nullptr, "slideContainer"},
              std::pair{scrollbar.Get() != nullptr, "scrollbar"}})
            if (!set) missing += (missing.empty() ? "" : ", ") + std::string(name);
        engine::Log::Error("TutorialHandler on " + GetObject()->Name() + " removed: " + missing +
                           " not set");
        engine::Engine::Get().Destroy(this);
        return;
    }
    // Without pages there are no dots to mark, and the last page, whose event
    // offers the way out of the tutorial, is never reached.
    if (totalSlide < 1)
        engine::Log::Error("TutorialHandler on " + GetObject()->Name() + ": totalSlide is " +
                           std::to_string(totalSlide) +
                           ", so no index dot is made and the last page is never reached");
    // Made even when the tutorial is not due.
    CreateIndex(0);
    if (haveToShowHelp()) StartCoroutine(StartPlay());
}

void TutorialHandler::Update() {
    // Removed at the start for a missing reference: gone at the end of the frame.
    if (IsDestroyPending() || !scrollbar.Get() || totalSlide <= 0) return;
    // Adding one page's share lets the truncation below land on the right page. With 4 pages,
    // scrollbar values 0, 1/3, 2/3 and 1 give 0.25, 0.583, 0.917 and 1; times 3 that is 0.75,
    // 1.75, 2.75 and 3, so pages 0, 1, 2 and 3.
    float v = std::clamp(scrollbar->value + 1.0f / static_cast<float>(totalSlide), 0.0f, 1.0f);
    scollValue = v;
    int p = static_cast<int>(v * static_cast<float>(totalSlide - 1));
    // std::clamp needs its lower bound not above the upper one; the totalSlide check at the top
    // ensures that.
    p = std::clamp(p, 0, totalSlide - 1);
    position = p;
    // The dots are destroyed and cloned anew, so this is done on a page change and not in each
    // frame.
    if (p != oldPosition) {
        oldPosition = p;
        CreateIndex(p);
    }
}

// The scene sets the panels the tutorial opens; a hole would otherwise make
// the tutorial silently never appear.
engine::Object& TutorialHandler::m_Need(engine::Ref<engine::Object>& o, const char* field) const {
    if (!o.Get())
        throw std::runtime_error("TutorialHandler on " + GetObject()->Name() + ": " + field +
                                 " is not set");
    return *o.Get();
}

// Opens the tutorial whatever the stored flag says. An already active panel ends the call, which
// keeps a second StartPlay from being started over it.
void TutorialHandler::ShowHelp() {
    engine::Object* panel = &m_Need(mainPanel, "mainPanel");
    if (panel->ActiveSelf()) return;
    // Moves both back to x = 0, undoing any sideways shift left from before. The container may be
    // missing here, but the main panel may not.
    for (engine::Object* o : {panel, slideContainer.Get()})
        if (o)
            if (auto* rt = o->GetComponent<engine::RectTransform>()) rt->anchoredPosition.x = 0;
    CreateIndex(0);
    StartCoroutine(StartPlay());
}

// The flag is stored first, so whatever handles the event already finds the tutorial marked as
// done.
void TutorialHandler::EndTutorialButton() {
    SetTutorialCompleted();
    endTutorial.Invoke();
}

void TutorialHandler::SetTutorialCompleted() {
    engine::StoredSettings::SetInt(FlagKey(), 0);
}

// The panel appears first, and the welcome index follows one frame and half a second later. The
// dots are then rebuilt for page 0.
engine::Task TutorialHandler::StartPlay() {
    m_Need(mainPanel, "mainPanel").SetActive(true);
    co_await engine::WaitForNextFrame();
    co_await engine::WaitForSeconds(0.5);
    m_Need(UI_Welcome_Index, "UI_Welcome_Index").SetActive(true);
    CreateIndex(0);
}

// Takes the reference by value because the coroutine outlives the call, and resolves it only after
// the wait, as the object may be gone by then.
engine::Task TutorialHandler::CloseDelay(engine::Ref<engine::Object> g) {
    co_await engine::WaitForSeconds(1.0);
    if (engine::Object* o = g.Get()) o->SetActive(false);
}

void TutorialHandler::ClearList(std::vector<engine::Ref<engine::Object>>& list) {
    for (auto& o : list)
        if (engine::Object* live = o.Get()) engine::Engine::Get().Destroy(live);
    list.clear();
}

void TutorialHandler::CreateIndex(int indexStep) {
    // Remembers each step once, in the order first shown.
    if (std::find(showedSlide.begin(), showedSlide.end(), indexStep) == showedSlide.end())
        showedSlide.push_back(indexStep);
    // The old dots must go before the new row is made, or the rows would add up.
    ClearList(listPointer);
    // Widened: the step may come from a scene hook, up to the largest integer.
    if (static_cast<long long>(indexStep) + 1 == totalSlide)
        lastTutorialPage.Invoke();
    else
        notLastTutorialPage.Invoke();
    // The page event has already been raised here, so without a template only the dots are
    // missing.
    engine::Object* templ = TEMPLATE_indexPointer.Get();
    if (!templ) return;
    if (!templ->GetComponent<engine::Image>())
        engine::Log::Error("TutorialHandler on " + GetObject()->Name() + ": the index dot " +
                           templ->Name() + " has no image, so no dot marks the current page");
    // With 3 pages and step 1 this makes "0_nocolor", "1_nocolor" and "2_nocolor", the second in
    // activeColor. A step outside the range leaves them all in nonActiveColor.
    for (int i = 0; i < totalSlide; ++i) {
        engine::Object* dot = engine::Engine::Get().Instantiate(templ, templ->Parent());
        dot->SetName(std::to_string(i) + "_nocolor");
        dot->localPosition = {0, 0, 0};
        dot->localScale = {1, 1, 1};
        if (auto* image = dot->GetComponent<engine::Image>())
            image->color = i == indexStep ? activeColor : nonActiveColor;
        dot->SetActive(true);
        listPointer.emplace_back(dot);
    }
}

// The page position, the shown steps and the list of dots are run-time state and are not
// registered.
MORAVEL_COMPONENT(TutorialHandler, "TutorialHandler", engine::Component) {
    t.Field("totalSlide", &TutorialHandler::totalSlide);
    t.Field("VERSION", &TutorialHandler::VERSION);
    t.Field("mainPanel", &TutorialHandler::mainPanel);
    t.Field("TEMPLATE_indexPointer", &TutorialHandler::TEMPLATE_indexPointer);
    t.Field("slideContainer", &TutorialHandler::slideContainer);
    t.Field("scrollbar", &TutorialHandler::scrollbar);
    t.Field("UI_Welcome_Index", &TutorialHandler::UI_Welcome_Index);
    t.Field("endTutorial", &TutorialHandler::endTutorial);
    t.Field("lastTutorialPage", &TutorialHandler::lastTutorialPage);
    t.Field("notLastTutorialPage", &TutorialHandler::notLastTutorialPage);
    t.Field("activeColor", &TutorialHandler::activeColor);
    t.Field("nonActiveColor", &TutorialHandler::nonActiveColor);
    t.Op("ShowHelp", &TutorialHandler::ShowHelp);
    t.Op("EndTutorialButton", &TutorialHandler::EndTutorialButton);
    t.Op("SetTutorialCompleted", &TutorialHandler::SetTutorialCompleted);
    t.Op("CreateIndex", &TutorialHandler::CreateIndex);
}
