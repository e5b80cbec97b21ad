/*
 * Drives a tutorial handler in a scene made from one JSON template and watches it from outside:
 * which panels are active, which dot has the active colour and which hooks reached the recorder.
 * Tests load the scene with a version filled in, step the engine, then scroll, call operations or
 * change stored flags. The recorder's list and the stored settings are shared by the engines of a
 * test, so tests clear the list before the part they measure. Broken scenes are cut from the same
 * template and judged by the logged error.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/core/Engine.h"
#include "engine/core/EventHook.h"
#include "engine/core/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/ui/UI.h"
#include "ui/TutorialHandler.h"
#include "ui/UiTestSupport.h"

using engine::StoredSettings;
using uitest::Recorder;

namespace {

using Calls = std::vector<std::string>;

// The odd start values make later changes visible: the panels stand at x 300 and -900 so that a
// rewind to 0 shows, and the dot template has a position and scale that its copies must not take
// over. "@V@" is a placeholder and has to be replaced before loading.
const char* kScene = R"({"objects": [
  {"name": "Recorder", "components": [ {"type": "Test.Recorder"} ]},
  {"name": "Tutorial", "active": false, "components": [ {"type": "UI.RectTransform", "fields": {"anchoredPosition": [300, 7]}} ],
   "children": [ {"name": "Slides", "components": [ {"type": "UI.RectTransform", "fields": {"anchoredPosition": [-900, 3]}} ]} ]},
  {"name": "Bar", "components": [ {"type": "UI.Scrollbar"} ]},
  {"name": "Index", "active": false, "children": [ {"name": "Dot", "active": false, "position": [4, 5, 6], "scale": [2, 2, 2], "components": [ {"type": "UI.Image"} ]} ]},
  {"name": "Handler", "components": [ {"type": "TutorialHandler", "fields": {
     "totalSlide": 4, "VERSION": "@V@", "mainPanel": "Tutorial", "TEMPLATE_indexPointer": "Dot", "slideContainer": "Slides",
     "scrollbar": "Bar", "UI_Welcome_Index": "Index",
     "activeColor": [1, 0, 0, 1], "nonActiveColor": [0, 0, 1, 1],
     "endTutorial": [ {"target": "Recorder", "component": "Test.Recorder", "operation": "Hit", "arg": "end"} ],
     "lastTutorialPage": [ {"target": "Recorder", "component": "Test.Recorder", "operation": "Hit", "arg": "last"} ],
     "notLastTutorialPage": [ {"target": "Recorder", "component": "Test.Recorder", "operation": "Hit", "arg": "notlast"} ]
  }} ]}
]})";

// Holds one engine and the handler found in it. The handler pointer is set by Load() and belongs
// to the engine, so it is valid only after Load() and until the scene is replaced.
class TutorialTest : public ::testing::Test {
protected:
    void Load(const std::string& version = "0.0.1", std::string scene = kScene) {
        // Replaces the three characters of the placeholder. The scene is taken by value, so the
        // shared template stays as it is for the next load.
        scene.replace(scene.find("@V@"), 3, version);
        ASSERT_TRUE(e.LoadSceneFromText("Tutorial", scene));
        e.Step();
        handler = e.FindObject("Handler")->GetComponent<TutorialHandler>();
    }
    void SetUp() override { uitest::ResetPlatform(); }
    engine::Object* Obj(const char* name) { return e.FindObjectIncludingInactive(name); }
    // The live dots in order: 'A' for the active colour, '.' for the others.
    std::string Dots() {
        std::string out;
        // Entries that are gone or waiting to be destroyed are skipped, so a row that was just
        // rebuilt is not counted twice. The red channel tells the colours apart: 1 in activeColor,
        // 0 in nonActiveColor.
        for (auto& d : handler->listPointer) {
            auto* o = d.Get();
            if (!o || o->IsDestroyPending()) continue;
            out += o->GetComponent<engine::Image>()->color.r == 1 ? 'A' : '.';
        }
        return out;
    }
    void Scroll(float v) {
        Obj("Bar")->GetComponent<engine::Scrollbar>()->SetValue(v);
        // The step gives the handler a frame in which to react to the new value; the checks after
        // Scroll() rely on it.
        e.Step();
    }

    // Declared before the engine, so it is built first and destroyed last and also covers what the
    // engine logs while it goes down.
    engine::ScopedLogCapture log;
    engine::Engine e;
    TutorialHandler* handler = nullptr;
};

TEST_F(TutorialTest, FirstStartOpensTheTutorialAndShowsTheIndexLater) {
    // With a virtual clock each frame is 0.1 s, so the delay measured below does not depend on the
    // speed of the machine.
    e.SetClock(engine::ClockMode::Virtual, 0.1);
    Load();
    EXPECT_TRUE(handler->haveToShowHelp());
    EXPECT_TRUE(Obj("Tutorial")->ActiveSelf());
    EXPECT_FALSE(Obj("Index")->ActiveSelf());
    EXPECT_EQ(Dots(), "A...");
    ASSERT_TRUE(e.RunUntil([&] { return Obj("Index")->ActiveSelf(); }, 2.0));
    // The expected time is 0.7 s, and the tolerance is a little more than one frame: 0.59 to 0.81
    // s passes.
    EXPECT_NEAR(e.Time(), 0.1 + 0.1 + 0.5, 0.11);
    ASSERT_EQ(handler->listPointer.size(), 4u);
    EXPECT_EQ(handler->listPointer[2]->Name(), "2_nocolor");
    EXPECT_EQ(handler->listPointer[2]->localPosition, (engine::Vector3{0, 0, 0}));
    EXPECT_EQ(handler->listPointer[2]->localScale, (engine::Vector3{1, 1, 1}));
    EXPECT_EQ(Obj("Index")->ChildCount(), 1u + 4u);  // the template and one set of dots
    // Two "notlast" calls with only one set of dots: the row was built at the start and again by
    // the time it appeared, and the second build replaced the first.
    EXPECT_EQ(Recorder::Calls(), (Calls{"notlast", "notlast"}));

    handler->EndTutorialButton();
    // The default of 1 differs from the expected 0, so a flag that was never written fails the
    // check.
    EXPECT_EQ(StoredSettings::GetInt("FIRST_PLAY_NEW_0.0.1", 1), 0);
    EXPECT_EQ(Recorder::Calls().back(), "end");
}

TEST_F(TutorialTest, PageThresholdsForFourPages) {
    Load();
    // Loading has already raised "notlast" once; it must not count for the first step.
    Recorder::Calls().clear();
    // Four pages rest at 0, 1/3, 2/3 and 1, and a page takes over 1/4 before its resting place:
    // 1/3 - 1/4 = 1/12, 2/3 - 1/4 = 5/12 and 1 - 1/4 = 0.75. The values lie just below and just
    // above these limits, and 0.75 itself already belongs to the last page. Hooks are expected
    // only where the page changes.
    struct Step {
        float value;
        int position;
        const char* dots;
        const char* raised;  // nullptr: no rebuild
    } steps[] = {
        {0.0f, 0, "A...", nullptr},
        {0.08f, 0, "A...", nullptr},
        {1.0f / 12 + 0.001f, 1, ".A..", "notlast"},
        {0.4f, 1, ".A..", nullptr},
        {5.0f / 12 + 0.001f, 2, "..A.", "notlast"},
        {0.74f, 2, "..A.", nullptr},
        {0.75f, 3, "...A", "last"},
        {1.0f, 3, "...A", nullptr},
        {0.0f, 0, "A...", "notlast"},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.value);
        Recorder::Calls().clear();
        Scroll(s.value);
        EXPECT_EQ(handler->position, s.position);
        EXPECT_EQ(Dots(), s.dots);
        EXPECT_EQ(Recorder::Calls(), s.raised ? Calls{s.raised} : Calls{});
    }
    // Going back to page 0 in the last step adds no second entry: a page is listed once.
    EXPECT_EQ(handler->showedSlide, (std::vector<int>{0, 1, 2, 3}));
    // Held still: no rebuild in later frames.
    Recorder::Calls().clear();
    e.RunFrames(5);
    EXPECT_TRUE(Recorder::Calls().empty());
}

TEST_F(TutorialTest, CompletedTutorialEndsAtOnceUntilTheVersionChanges) {
    for (int stored : {2, 0}) {  // only 1 (or nothing) means "to be shown"
        SCOPED_TRACE(stored);
        // The flag's name contains the version, so a flag stored for 0.0.1 says nothing about
        // 0.0.2.
        StoredSettings::SetInt("FIRST_PLAY_NEW_0.0.1", stored);
        Recorder::Calls().clear();
        Load();
        // The order matters: the end hook comes first, then the row of dots is still built for the
        // hidden tutorial.
        EXPECT_EQ(Recorder::Calls(), (Calls{"end", "notlast"}));
        EXPECT_FALSE(Obj("Tutorial")->ActiveSelf());
    }

    // A second engine stands for the next start of the app. The stored flag outlives the first
    // engine, so only the new version can make the tutorial open again.
    engine::Engine next;
    Recorder::Calls().clear();
    ASSERT_TRUE(next.LoadSceneFromText("Tutorial", [] {
        std::string s = kScene;
        s.replace(s.find("@V@"), 3, "0.0.2");
        return s;
    }()));
    next.Step();
    EXPECT_TRUE(next.FindObjectIncludingInactive("Tutorial")->ActiveSelf());
    EXPECT_EQ(Recorder::Calls(), (Calls{"notlast"}));
}

TEST_F(TutorialTest, ShowHelpRewindsOnlyAHiddenTutorial) {
    // With the flag at 0 the tutorial stays hidden after loading, which ShowHelp() needs in order
    // to rewind it.
    StoredSettings::SetInt("FIRST_PLAY_NEW_0.0.1", 0);
    Load();
    // Moves to the last page even though the panel is hidden; otherwise the first dot would be
    // active already and the rewind would prove nothing.
    Scroll(1.0f);
    Recorder::Calls().clear();
    handler->ShowHelp();
    EXPECT_TRUE(Obj("Tutorial")->ActiveSelf());
    EXPECT_EQ(Obj("Tutorial")->GetComponent<engine::RectTransform>()->anchoredPosition.x, 0);
    // Only x is rewound; y keeps the 7 from the scene.
    EXPECT_EQ(Obj("Tutorial")->GetComponent<engine::RectTransform>()->anchoredPosition.y, 7);
    EXPECT_EQ(Obj("Slides")->GetComponent<engine::RectTransform>()->anchoredPosition.x, 0);
    EXPECT_EQ(Dots(), "A...");
    EXPECT_EQ(Recorder::Calls(), (Calls{"notlast"}));

    // Any rewind would put this back to 0, so the value shows whether the second call did
    // anything.
    Obj("Slides")->GetComponent<engine::RectTransform>()->anchoredPosition.x = -50;
    Recorder::Calls().clear();
    handler->ShowHelp();  // already open: nothing
    EXPECT_EQ(Obj("Slides")->GetComponent<engine::RectTransform>()->anchoredPosition.x, -50);
    EXPECT_TRUE(Recorder::Calls().empty());
}

TEST_F(TutorialTest, AStepOutsideThePagesMarksNoDot) {
    Load();
    // The pages are 0 to 3, so 4 is the first one past the end. The largest int is the value at
    // which adding one to the step would overflow.
    for (int step : {4, -1, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(step);
        Recorder::Calls().clear();
        // As a control configured with the scene would call it.
        engine::CallOnObject(*e.FindObject("Handler"), "TutorialHandler", "CreateIndex",
                             engine::Arg{step});
        // The row is still rebuilt with its four dots, and a step that is out of range counts as
        // not the last page.
        EXPECT_EQ(Dots(), "....");
        EXPECT_EQ(Recorder::Calls(), (Calls{"notlast"}));
    }
}

// The scene of version 0.0.1 with one text replaced.
std::string Edited(const std::string& from, const std::string& to) {
    std::string scene = kScene;
    scene.replace(scene.find("@V@"), 3, "0.0.1");
    // The version is filled in before the search, so the text to replace must not contain the
    // placeholder. It has to occur in the scene: if it does not, replace() throws.
    scene.replace(scene.find(from), from.size(), to);
    return scene;
}

// The same without one field of the handler.
std::string Without(const std::string& field) {
    std::string scene = kScene;
    // The cut runs from the opening quote of the name to the next comma, as in "mainPanel":
    // "Tutorial", and so works only for a field that has a comma after it and none inside its
    // value. A colour such as [1, 0, 0, 1] would be cut in the middle.
    size_t at = scene.find("\"" + field + "\": ");
    return Edited(scene.substr(at, scene.find(',', at) + 1 - at), "");
}

TEST_F(TutorialTest, MissingReferenceRemovesTheComponentAndSaysWhy) {
    for (const char* field : {"TEMPLATE_indexPointer", "slideContainer", "scrollbar"}) {
        SCOPED_TRACE(field);
        // Without this, the error of the field before would still be in the log.
        log->Clear();
        Recorder::Calls().clear();
        engine::Engine local;
        ASSERT_TRUE(local.LoadSceneFromText("Tutorial", Without(field)));
        local.Step();
        local.Step();
        // Only the component is removed; its object is still found.
        EXPECT_EQ(local.FindObject("Handler")->GetComponent<TutorialHandler>(), nullptr);
        EXPECT_FALSE(local.FindObjectIncludingInactive("Tutorial")->ActiveSelf());
        EXPECT_TRUE(Recorder::Calls().empty());
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                                  std::string("TutorialHandler on Handler removed: ") + field));
    }
}

TEST_F(TutorialTest, UnsetPanelsAndAnImagelessDotAreReported) {
    struct Case {
        const char* what;
        std::string scene;
        bool completedBefore;  // the tutorial does not open by itself
        bool showHelp;
        const char* error;
    } cases[] = {
        {"first start without mainPanel", Without("mainPanel"), false, false,
         "mainPanel is not set"},
        {"help without mainPanel", Without("mainPanel"), true, true, "mainPanel is not set"},
        {"first start without the index row", Without("UI_Welcome_Index"), false, false,
         "UI_Welcome_Index is not set"},
        {"dot template without image",
         Edited(R"({"type": "UI.Image"})", R"({"type": "UI.RectTransform"})"), false, false,
         "has no image"},
        {"no pages", Edited(R"("totalSlide": 4)", R"("totalSlide": 0)"), false, false,
         "TutorialHandler on Handler: totalSlide is 0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases may have written flags, and a leftover one would decide whether the
        // tutorial opens by itself.
        uitest::ResetPlatform();
        if (c.completedBefore) StoredSettings::SetInt("FIRST_PLAY_NEW_0.0.1", 0);
        log->Clear();
        engine::Engine local;
        local.SetClock(engine::ClockMode::Virtual, 0.1);
        ASSERT_TRUE(local.LoadSceneFromText("Tutorial", c.scene));
        local.Step();
        if (c.showHelp) {
            // The start must not have logged the error yet, so that the match after the wait comes
            // from ShowHelp().
            EXPECT_FALSE(log->Contains(engine::LogLevel::Error, c.error));
            engine::CallOnObject(*local.FindObject("Handler"), "TutorialHandler", "ShowHelp",
                                 engine::Arg{});
        }
        // Ten frames of 0.1 s, enough to pass the delay of about 0.7 s after which the index row
        // is shown.
        local.RunSeconds(1.0);
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.error));
    }
}

}  // namespace
