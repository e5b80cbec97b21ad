/*
 * Carries a back key press to the newest panel: SlideStack::Update calls GoBack, which goes
 * through SingleStack::Drop and KelmoUIPanel::InvokeBack to the onClick of the panel's back
 * button. GoBack itself pops nothing; the entry goes when the callbacks hide the panel and its
 * OnDisable calls RemoveLast. Panels reach the stack through SlideStack::Instance(), so they also
 * work without one, only without back navigation.
 */
#include "basic/stack/Stack.h"

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Input.h"
#include "engine/ui/UI.h"

namespace Kelmo::Basic::KelmoStack {

SingleStack::SingleStack(KelmoUIPanel* panel) : m_KelmoUIPanel(panel) {}

KelmoUIPanel* SingleStack::GetKelmoUIPanel() const {
    return m_KelmoUIPanel.Get();
}

void SingleStack::SetKelmoUIPanel(KelmoUIPanel* panel) {
    m_KelmoUIPanel = panel;
}

// False for a panel that no longer exists as well as for one without a back button; GoBack treats
// both as a dead end.
bool SingleStack::CanBack() const {
    KelmoUIPanel* panel = m_KelmoUIPanel.Get();
    return panel && panel->CanBack();
}

void SingleStack::Drop() {
    KelmoUIPanel* panel = m_KelmoUIPanel.Get();
    if (!panel) return;
    // The name is read before the callbacks run, since they may hide or destroy the panel.
    engine::Log::Info("Drop: " + panel->GetObject()->Name());
    panel->InvokeBack();
}

bool KelmoUIPanel::CanBack() const {
    return back.Get() != nullptr;
}

void KelmoUIPanel::InvokeBack() {
    // As if the user had pressed it: the configured callbacks run whatever
    // the button's own state.
    if (engine::Button* b = back.Get()) b->onClick.Invoke();
}

void KelmoUIPanel::OnEnable() {
    // Instance() looks the stack up on demand, so a panel does not depend on the stack having
    // registered itself first.
    if (SlideStack* s = SlideStack::Instance())
        s->NewPanel(this);
    else
        engine::Log::Warning("KelmoUIPanel on " + GetObject()->Name() +
                             ": no SlideStack in the open scenes; the back key cannot reach it");
}

void KelmoUIPanel::OnDisable() {
    // Without a stack there is nothing to pop, so this stays silent where OnEnable warns.
    if (SlideStack* s = SlideStack::Instance()) s->RemoveLast();
}

void SlideStack::NewPanel(KelmoUIPanel* panel) {
    stacks.emplace_back(panel);
    stuckIds.push_back(panel->GetObject()->Name());
}

void SlideStack::NewPanelViaGameobject(engine::Object* panelObject) {
    // A scene that hands the wrong object would otherwise lose back
    // navigation without a trace.
    if (!panelObject) {
        engine::Log::Warning("NewPanelViaGameobject: no object given; nothing pushed");
        return;
    }
    if (auto* panel = panelObject->GetComponent<KelmoUIPanel>())
        stacks.emplace_back(panel);
    else
        engine::Log::Warning("NewPanelViaGameobject: " + panelObject->Name() +
                             " carries no KelmoUIPanel; nothing pushed");
}

void SlideStack::GoBack() {
    engine::Log::Info("GoBack: " + std::to_string(stacks.size()));
    if (stacks.empty()) return;
    // Copy: the back button's callbacks usually pop this very entry.
    SingleStack newest = stacks.back();
    if (newest.CanBack())
        newest.Drop();
    else
        engine::Log::Info("Cant go back");
}

void SlideStack::RemoveLast() {
    // With m_KeepFirst the bottom entry survives: three entries shrink to two, then to one, and
    // further calls change nothing.
    if (stacks.size() == 1 && m_KeepFirst) {
        engine::Log::Info("Keep the first");
        return;
    }
    if (stacks.empty()) return;
    stacks.pop_back();
    // NewPanelViaGameobject adds an entry without a name, so the names can run out first and need
    // their own check.
    if (!stuckIds.empty()) stuckIds.pop_back();
}

void SlideStack::Update() {
    // The back key arrives as Escape.
    if (engine::Input::GetKeyDown(engine::KeyCode::Escape)) GoBack();
}

}  // namespace Kelmo::Basic::KelmoStack

using namespace Kelmo::Basic::KelmoStack;

MORAVEL_COMPONENT(KelmoUIPanel, "Kelmo.Basic.KelmoStack.KelmoUIPanel", engine::Component) {
    t.Field("back", &KelmoUIPanel::back);
    t.Field("m_panel", &KelmoUIPanel::m_panel);
    t.Op("InvokeBack", &KelmoUIPanel::InvokeBack);
}

MORAVEL_COMPONENT(SlideStack, "Kelmo.Basic.KelmoStack.SlideStack", engine::Component) {
    KELMO_SINGLETON_FIELDS(SlideStack);
    t.Field("m_KeepFirst", &SlideStack::m_KeepFirst);
    t.Op("NewPanelViaGameobject", &SlideStack::NewPanelViaGameobject);
    t.Op("GoBack", &SlideStack::GoBack);
    t.Op("RemoveLast", &SlideStack::RemoveLast);
}
