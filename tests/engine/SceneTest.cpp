/*
 * Tests scene loading, closing, refusal and template copying by running an engine on scene texts.
 * Most texts place Test.Probe components, which write their hook calls to a journal shared by the
 * whole process; a test empties it with Take, acts, and compares what the next Take returns, so
 * both the calls and their order are checked. SceneTest gives its engine a temporary assets folder
 * with a build list, while the clone and field tests load their texts directly. The registrations
 * at the end make the two component types defined here available to those texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EngineTestSupport.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

using enginetest::Probe;
using enginetest::Take;
using Journal = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class TempAssets {
public:
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for several folders within one process. Only "scenes" is created below the root, so Write
    // can place files there or directly in the root.
    TempAssets() {
        root = fs::temp_directory_path() /
               ("moravel-scenes-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(root / "scenes");
    }
    ~TempAssets() { fs::remove_all(root); }
    void Write(const std::string& rel, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the engine is asked to read it.
        std::ofstream(root / rel) << text;
    }
    fs::path root;
    static inline int counter = 0;
};

// Uses the label for both the object's name and the probe's label, so a journal entry such as
// "first.Awake" tells which scene it came from. The label goes into the JSON unescaped and must
// contain no quotes or backslashes.
std::string ProbeScene(const std::string& label, bool survive = false) {
    return R"({"objects": [ { "name": ")" + label + R"(", "dontDestroyOnLoad": )" +
           (survive ? "true" : "false") +
           R"(, "components": [ { "type": "Test.Probe", "fields": { "label": ")" + label +
           R"(" } } ] } ]})";
}

class SceneTest : public ::testing::Test {
protected:
    // The names get the build indexes 0, 1 and 2. Broken is listed on purpose: it passes the build
    // list check and fails only when its file is read, because its object's name is a number. The
    // final Take drops journal entries that an earlier test left behind.
    void SetUp() override {
        assets.Write("build_list.json", R"({"scenes": ["First", "Second", "Broken"]})");
        assets.Write("scenes/First.json", ProbeScene("first"));
        assets.Write("scenes/Second.json", ProbeScene("second"));
        assets.Write("scenes/Broken.json", "{\"objects\": [ {\"name\": 3} ]}");
        engine::EngineOptions opts;
        opts.assetsDir = assets.root.string();
        e = std::make_unique<engine::Engine>(opts);
        ASSERT_TRUE(e->LoadBuildList());
        Take();
    }
    // Declared before the engine, so it is destroyed after it: the folder still exists while the
    // engine shuts down.
    TempAssets assets;
    std::unique_ptr<engine::Engine> e;
};

TEST_F(SceneTest, SingleModeClosesOldScenesBeforeCreatingTheNewOne) {
    ASSERT_TRUE(e->LoadSceneNow("First"));
    e->Step();
    Take();
    // The Ref turns false once the component is destroyed, which makes it possible to ask whether
    // the old scene is still alive without touching a dangling pointer.
    engine::Ref<Probe> old = e->FindObjectOfType<Probe>();
    std::vector<std::string> seen;
    e->sceneLoaded.Add([&](engine::Scene* s) {
        seen.push_back("loaded " + s->Name());
        // Writing to the probes' own journal places the event among the hook calls: after the new
        // scene's OnEnable and before its first Start.
        Probe::Journal().push_back("loaded");
    });
    e->LoadScene("Second");
    EXPECT_TRUE(old) << "a synchronous load from outside a hook waits for the next frame";
    e->Step();
    EXPECT_FALSE(old);
    auto j = Take();
    // Only the first six entries are compared, since the frame may add more after Start; the size
    // check keeps the slice inside the vector.
    ASSERT_GE(j.size(), 6u);
    EXPECT_EQ((Journal(j.begin(), j.begin() + 6)),
              (Journal{"first.OnDisable", "first.OnDestroy", "second.Awake", "second.OnEnable",
                       "loaded", "second.Start"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"loaded Second"}));
}

TEST_F(SceneTest, SurvivingObjectsStayAndCountAsOpen) {
    // The build list holds names only. The scene file is read when the load is carried out, so
    // replacing it after SetUp takes effect.
    assets.Write("scenes/First.json", ProbeScene("keeper", true));
    ASSERT_TRUE(e->LoadSceneNow("First"));
    ASSERT_TRUE(e->LoadSceneNow("Second"));
    auto probes = e->FindObjectsOfType<Probe>();
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0]->label, "keeper");
    // The survivor has moved to the persistent scene. That is why closing First leaves it alone,
    // and why it is found ahead of the probe from Second.
    EXPECT_EQ(probes[0]->GetObject()->GetScene(), e->PersistentScene());
}

TEST_F(SceneTest, ATemplateAmongTheObjectsDoesNotShiftWhichObjectSurvives) {
    // In the file, Mold is entry 0, Keeper 1 and Gone 2, but a template is not among the living
    // objects, which are Keeper 0 and Gone 1. Applying the file's index 1 to the living objects
    // would let Gone survive in Keeper's place.
    assets.Write("scenes/First.json", R"({"objects": [
        { "name": "Mold", "template": true,
          "components": [ { "type": "Test.Probe", "fields": { "label": "mold" } } ] },
        { "name": "Keeper", "dontDestroyOnLoad": true,
          "components": [ { "type": "Test.Probe", "fields": { "label": "keeper" } } ] },
        { "name": "Gone", "components": [ { "type": "Test.Probe", "fields": { "label": "gone" } } ] }
    ]})");
    ASSERT_TRUE(e->LoadSceneNow("First"));
    auto j = Take();
    EXPECT_EQ(std::count(j.begin(), j.end(), "mold.Awake"), 0) << "a template never lives";
    EXPECT_EQ(e->FindObjectIncludingInactive("Mold"), nullptr);
    ASSERT_TRUE(e->LoadSceneNow("Second"));
    std::vector<std::string> labels;
    for (auto* p : e->FindObjectsOfType<Probe>()) labels.push_back(p->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"keeper", "second"}));
}

TEST_F(SceneTest, UnknownOrBrokenScenesAreLoggedAndChangeNothing) {
    // A scene file that is not in the build list is not a scene of the app.
    assets.Write("scenes/Nowhere.json", ProbeScene("nowhere"));
    // First is opened so that there is something to lose: after all the refused requests and one
    // more frame it must still be the active scene.
    ASSERT_TRUE(e->LoadSceneNow("First"));
    engine::ScopedLogCapture log;
    e->LoadScene("Nowhere");
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "'Nowhere' couldn't be loaded"));
    EXPECT_EQ(e->LoadSceneAsync("Nowhere"), nullptr);
    EXPECT_FALSE(e->LoadSceneNow("Nowhere"));
    EXPECT_EQ(e->LoadSceneAsync(7), nullptr);
    // The build list holds three scenes: 3 is the first index past its end.
    for (int index : {-1, 3}) {
        const std::string refused = "build index " + std::to_string(index) + " couldn't be loaded";
        {
            // The asynchronous call gets a capture of its own, so its message is looked for apart
            // from the one that LoadScene logs below.
            engine::ScopedLogCapture asyncLog;
            EXPECT_EQ(e->LoadSceneAsync(index), nullptr) << index;
            EXPECT_TRUE(asyncLog->Contains(engine::LogLevel::Error, refused)) << index;
        }
        e->LoadScene(index);
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, refused)) << index;
    }
    // The file is parsed as soon as the load is asked for: the fault shows as a null result here,
    // not as an operation that fails some frames later.
    EXPECT_EQ(e->LoadSceneAsync("Broken"), nullptr);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "Broken.json does not parse"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "/objects/0: needs a \"name\" text"));
    e->Step();
    EXPECT_EQ(e->ActiveScene()->Name(), "First");
    // This search also covers objects in memory that belong to no open scene, so it would find a
    // Nowhere scene that had been built but not opened.
    for (auto* p : e->FindObjectsOfTypeAll<Probe>()) EXPECT_NE(p->label, "nowhere");
}

TEST_F(SceneTest, ParseErrorsNamePositionAndReason) {
    // The expected texts give the path to the fault, with list positions counted from 0. The
    // number cases differ by type: 1e999 does not fit a double, while 1e300 and -1e39 do but are
    // past the largest float, about 3.4e38.
    struct Case {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"{\"objects\": [", "at byte"},
        // Too large for a double: nlohmann throws out_of_range, not parse_error.
        {R"({"objects": [ {"name": "x", "position": [1e999, 0, 0]} ]})", "number overflow"},
        {"[]", "top level must be an object"},
        {R"({"objects": [ {"name": "x", "components": [ {"type": "No.Such"} ] } ]})",
         "/objects/0/components/0: unknown component type \"No.Such\""},
        {R"({"objects": [ {"name": "x", "components": [ {"type": "Test.Probe", "fields": {"nope": 1}} ] } ]})",
         "has no field \"nope\""},
        {R"({"objects": [ {"name": "x", "position": [1, 2]} ]})",
         "/objects/0/position: expected 3 numbers"},
        {R"({"objects": [ {"name": "x", "scale": [1, 1e300, 1]} ]})",
         "/objects/0/scale: number out of range"},
        {R"({"objects": [ {"name": "x", "children": [ {"name": "y", "rotation": [0, 0, -1e39, 1]} ]} ]})",
         "/objects/0/children/0/rotation: number out of range"},
        {R"({"objects": [ {"name": "x", "active": "yes"} ]})",
         "/objects/0/active: expected true or false"},
        {R"({"objects": [ {"name": "x", "euler": [0, "90", 0]} ]})",
         "/objects/0/euler: expected 3 numbers"},
        {R"({"objects": [ {"name": "x", "components": [ {"type": "Test.Abstract"} ] } ]})",
         "/objects/0/components/0: component type \"Test.Abstract\" is abstract"},
        {R"({"objects": [ {"name": "x", "components": [ {"type": "Test.Probe", "enabled": 1} ] } ]})",
         "/objects/0/components/0/enabled: expected true or false"},
        {R"({"objects": [ {"name": "x", "components": [ {"type": "Test.Probe", "fields": ["label"]} ] } ]})",
         "/objects/0/components/0/fields: expected an object"},
        {R"({"objects": [ {"name": "x", "children": {"name": "y"}} ]})",
         "/objects/0/children: expected a list"},
        {R"({"objects": {"name": "x"}})", "/objects: expected a list"},
        {R"({"objects": [], "templates": [ {"name": "t", "components": [ {"type": "No.Such"} ] } ]})",
         "/templates/0/components/0: unknown component type \"No.Such\""},
    };
    // A parser or a destructor that calls itself for every level could run out of stack on 100000
    // nested lists. The brackets are balanced and the rest is valid, so the depth is the only
    // reason to refuse this text.
    const std::string deep = R"({"objects": [ {"name": "x", "tag": )" + std::string(100000, '[') +
                             std::string(100000, ']') + R"(, "active": true} ]})";
    // Case holds plain pointers, so the text built at run time must outlive the vector's use; deep
    // stays in scope until the test ends.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({deep.c_str(), "nested more than"});
    ASSERT_TRUE(e->LoadSceneNow("First"));
    engine::Ref<Probe> open = e->FindObjectOfType<Probe>();
    for (auto& c : all) {
        engine::ScopedLogCapture log;
        EXPECT_EQ(e->LoadSceneFromText("T", c.text), nullptr) << c.text;
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.mentions)) << c.text;
        // Refused before anything closes: the open scene keeps its objects.
        EXPECT_TRUE(open) << c.text;
        EXPECT_EQ(e->ActiveScene()->Name(), "First") << c.text;
    }
}

TEST_F(SceneTest, ABuildListThatCannotBeReadIsRefusedAndTheOneBeforeItKept) {
    struct Case {
        const char* text;  // none: no build list file
        const char* error;
    } cases[] = {
        {nullptr, "Build list not found"},
        {"{\"scenes\": [", "does not parse"},
        {R"({"list": ["First"]})", "does not parse"},
        {R"({"scenes": "First"})", "expected a list of scene names"},
        {R"({"scenes": ["First", 3]})", "scene names must be texts"},
    };
    // Still the three names from SetUp. Every failing case is compared with this list, so a load
    // that cleared or partly replaced it before finding the fault would show.
    const std::vector<std::string> before = e->BuildList();
    for (const auto& c : cases) {
        if (c.text)
            assets.Write("build_list.json", c.text);
        else
            fs::remove(assets.root / "build_list.json");
        engine::ScopedLogCapture log;
        EXPECT_FALSE(e->LoadBuildList()) << (c.text ? c.text : "(no file)");
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.error)) << c.error;
        EXPECT_EQ(e->BuildList(), before) << c.error;
    }
}

TEST_F(SceneTest, ASceneNameThatLeavesTheScenesFolderIsRefused) {
    assets.Write("Outside.json", ProbeScene("outside"));
    // The name is in the build list and the file exists, so neither of those checks can be what
    // refuses it; the step out of "scenes" is. Asking by index 1 reaches the same name and must be
    // refused as well.
    assets.Write("build_list.json", R"({"scenes": ["First", "../Outside"]})");
    ASSERT_TRUE(e->LoadBuildList());
    ASSERT_TRUE(e->LoadSceneNow("First"));
    engine::ScopedLogCapture log;
    EXPECT_FALSE(e->LoadSceneNow("../Outside"));
    EXPECT_EQ(e->LoadSceneAsync(1), nullptr);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "\"../Outside\" is refused"));
    EXPECT_EQ(e->ActiveScene()->Name(), "First");
}

TEST_F(SceneTest, HeldBackAsyncLoadStopsAtNinetyPercentUntilAllowed) {
    ASSERT_TRUE(e->LoadSceneNow("First"));
    auto op = e->LoadSceneAsync("Second");
    ASSERT_NE(op, nullptr);
    // Set before a frame has run, so the load cannot activate the scene first. Progress then
    // climbs to 0.9 and waits there, with isDone false and the old scene active, however many
    // frames pass. Once activation is allowed, a single step finishes the load.
    op->allowSceneActivation = false;
    EXPECT_LT(op->progress, 0.9f);
    e->RunFrames(5);
    EXPECT_FLOAT_EQ(op->progress, 0.9f);
    EXPECT_FALSE(op->isDone);
    EXPECT_EQ(e->ActiveScene()->Name(), "First");
    op->allowSceneActivation = true;
    e->Step();
    EXPECT_TRUE(op->isDone);
    EXPECT_EQ(e->ActiveScene()->Name(), "Second");
}

TEST_F(SceneTest, BadFieldValuesAreLoggedWithTheirPlace) {
    engine::ScopedLogCapture log;
    // The scene opens in spite of its three bad fields. "Bare" stands after the object that refers
    // to it, yet the complaint is about its missing component and not its name, so references are
    // resolved against the whole scene and not just the part already read.
    ASSERT_NE(e->LoadSceneFromText("T", R"({"objects": [ {"name": "x", "components": [
        {"type": "Test.Probe", "fields": {"label": 5, "other": "Missing", "peer": "Bare"}} ] },
        {"name": "Bare"} ]})"),
              nullptr);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                              "/objects/0/components/0/fields/label: expected a text"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "no object \"Missing\""));
    EXPECT_TRUE(
        log->Contains(engine::LogLevel::Error,
                      "/fields/peer: object \"Bare\" has no component of the field's type"));
}

// Asks for a synchronous load of `scene` from the hook named by `hook`.
class LoadsFromHook : public engine::Component {
public:
    std::string hook;
    std::string scene;

protected:
    void Awake() override { Ask("Awake"); }
    void OnEnable() override { Ask("OnEnable"); }
    void Start() override { Ask("Start"); }
    void OnDisable() override { Ask("OnDisable"); }
    void OnDestroy() override { Ask("OnDestroy"); }
    void OnApplicationPause(bool) override { Ask("OnApplicationPause"); }
    void OnApplicationFocus(bool) override { Ask("OnApplicationFocus"); }
    void OnApplicationQuit() override { Ask("OnApplicationQuit"); }

public:
    // Loads without looking at hook, so that an event hook in a scene can trigger it as an
    // operation.
    void Load() { engine::Engine::Get().LoadScene(scene); }

private:
    // Acts only when the running hook is the one the scene chose. A component whose "hook" field
    // is not set matches none of the names and loads only through Load.
    void Ask(const char* now) {
        if (hook == now) engine::Engine::Get().LoadScene(scene);
    }
};

// A base that scenes cannot place: it has no factory.
class AbstractPart : public engine::Component {
public:
    virtual void Shape() = 0;
};

TEST_F(SceneTest, ALoadAskedForInAHookWaitsUntilTheEngineNoLongerHoldsTheComponents) {
    // The asker sits between two probes, so the engine still walks components
    // of the closing scene after the asking hook returns.
    auto askerScene = [](const std::string& hook, bool active) {
        // The asker object also carries a probe, placed after the asking component, so the walk
        // has to go on both within the asker's own object and to the object behind it.
        return R"({"objects": [
          { "name": "Before", "components": [ { "type": "Test.Probe", "fields": { "label": "before" } } ] },
          { "name": "Asker", "active": )" +
               std::string(active ? "true" : "false") + R"(, "components": [
              { "type": "Test.LoadsFromHook", "fields": { "hook": ")" +
               hook + R"(", "scene": "Second" } },
              { "type": "Test.Probe", "fields": { "label": "asker" } } ] },
          { "name": "After", "components": [ { "type": "Test.Probe", "fields": { "label": "after" } } ] }
        ]})";
    };
    auto asker = [](engine::Engine& en) { return en.FindObjectIncludingInactive("Asker"); };
    // Awake and OnEnable start with an inactive asker, so that act triggers them and not the
    // loading of the text itself. Start needs no action because it comes with the first frame.
    // OnDestroy is tried twice, once for the whole object and once for the asking component alone.
    struct Case {
        const char* hook;
        bool active;
        std::function<void(engine::Engine&)> act;
    } cases[] = {
        {"Awake", false, [&](engine::Engine& en) { asker(en)->SetActive(true); }},
        {"OnEnable", false, [&](engine::Engine& en) { asker(en)->SetActive(true); }},
        {"Start", true, [](engine::Engine&) {}},
        {"OnDisable", true, [&](engine::Engine& en) { asker(en)->SetActive(false); }},
        {"OnDestroy", true, [&](engine::Engine& en) { en.Destroy(asker(en)); }},
        {"OnDestroy", true,
         [&](engine::Engine& en) { en.Destroy(asker(en)->GetComponent<LoadsFromHook>()); }},
        {"OnApplicationPause", true, [](engine::Engine& en) { en.SetPaused(true); }},
        {"OnApplicationFocus", true, [](engine::Engine& en) { en.SetFocus(false); }},
        {"OnApplicationQuit", true, [](engine::Engine& en) { en.Quit(); }},
    };
    for (auto& c : cases) {
        engine::EngineOptions opts;
        opts.assetsDir = assets.root.string();
        // Each case gets a fresh engine while the fixture's own is still alive. Ask goes through
        // Engine::Get, so the case relies on Get giving this local one.
        engine::Engine local(opts);
        ASSERT_TRUE(local.LoadBuildList());
        ASSERT_NE(local.LoadSceneFromText("Asking", askerScene(c.hook, c.active)), nullptr);
        // Emptied before act, so the journal covers probes destroyed by act itself as well as
        // those destroyed when the scene closes. Each must then appear exactly once, whichever way
        // it went.
        Take();
        c.act(local);
        local.RunFrames(2);
        EXPECT_EQ(local.ActiveScene()->Name(), "Second") << c.hook;
        std::vector<std::string> labels;
        for (auto* p : local.FindObjectsOfType<Probe>(true)) labels.push_back(p->label);
        EXPECT_EQ(labels, (std::vector<std::string>{"second"})) << c.hook;
        // Every closing component is told once, and nothing after it is gone.
        auto j = Take();
        for (const char* gone : {"before.OnDestroy", "asker.OnDestroy", "after.OnDestroy"})
            EXPECT_EQ(std::count(j.begin(), j.end(), gone), 1) << c.hook << " " << gone;
    }
    // An engine going away carries out no load its teardown hooks ask for.
    {
        engine::EngineOptions opts;
        opts.assetsDir = assets.root.string();
        engine::Engine local(opts);
        ASSERT_TRUE(local.LoadBuildList());
        ASSERT_NE(local.LoadSceneFromText("Asking", askerScene("OnDisable", true)), nullptr);
        Take();
    }
    // The journal is not part of the engine and can be read after its destruction. Objects go one
    // by one in scene order, each disabled and then destroyed. A load carried out for the asker's
    // OnDisable would add entries from Second, such as "second.Awake".
    EXPECT_EQ(Take(), (Journal{"before.OnDisable", "before.OnDestroy", "asker.OnDisable",
                               "asker.OnDestroy", "after.OnDisable", "after.OnDestroy"}));
}

TEST_F(SceneTest, AHookThatLoadsASceneStillCallsItsLaterEntries) {
    // Raised from outside any hook, as the visitor script's click does.
    ASSERT_NE(e->LoadSceneFromText("Asking", R"({"objects": [
      { "name": "Loader", "components": [ { "type": "Test.LoadsFromHook", "fields": { "scene": "Second" } } ] },
      { "name": "Button", "components": [ { "type": "Test.Probe", "fields": { "label": "button",
          "onPoke": [ { "target": "Loader", "component": "Test.LoadsFromHook", "operation": "Load" },
                      { "target": "Button", "component": "Test.Probe", "operation": "Poke" } ] } } ] }
    ]})"),
              nullptr);
    Take();
    // The Load entry comes first in the hook, yet the poke is the first thing recorded, so the
    // load is put off until the remaining entries have run. No frame is stepped here: the load
    // happens before RaisePoke returns. The button is gone by then, so its pointer must not be
    // used again.
    e->FindObject("Button")->GetComponent<Probe>()->RaisePoke();
    auto j = Take();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.front(), "button.Poke") << "the click's second entry runs before the load";
    EXPECT_EQ(e->ActiveScene()->Name(), "Second") << "and the load follows the click at once";
}

TEST_F(SceneTest, AFoundHookTargetThatIsMissingIsReportedUnlessOptional) {
    struct Case {
        const char* entry;
        bool warned;
    } cases[] = {
        {R"({ "find": "Absent", "component": "Test.Probe", "operation": "Poke" })", true},
        {R"({ "find": "Absent", "optional": false, "component": "Test.Probe", "operation": "Poke" })",
         true},
        {R"({ "find": "Absent", "optional": true, "component": "Test.Probe", "operation": "Poke" })",
         false},
    };
    for (const auto& c : cases) {
        engine::ScopedLogCapture log;
        const std::string scene =
            std::string(R"({"objects": [ { "name": "Button", "components": [ { "type":
              "Test.Probe", "fields": { "label": "button", "onPoke": [ )") +
            c.entry +
            R"(, { "find": "Target", "optional": true, "component": "Test.Probe", "operation":
              "Poke" } ] } } ] }, { "name": "Target", "components": [ { "type": "Test.Probe" } ] } ]})";
        // The second entry aims at an object that exists. It must be called exactly once in every
        // case, which shows that a missing target skips its own entry and not the rest of the
        // hook.
        ASSERT_NE(e->LoadSceneFromText("Hooks", scene), nullptr) << c.entry;
        e->FindObject("Button")->GetComponent<Probe>()->RaisePoke();
        EXPECT_EQ(log->Contains(engine::LogLevel::Warning, "target \"Absent\" not found"), c.warned)
            << c.entry;
        EXPECT_EQ(e->FindObject("Target")->GetComponent<Probe>()->pokes, 1)
            << "an optional target that is there is called: " << c.entry;
    }
    // A panel kept switched off is still reached by name.
    ASSERT_NE(e->LoadSceneFromText("Hidden", R"({"objects": [
      { "name": "Button", "components": [ { "type": "Test.Probe", "fields": { "onPoke": [
          { "find": "Panel", "component": "Test.Probe", "operation": "Poke" } ] } } ] },
      { "name": "Panel", "active": false, "components": [ { "type": "Test.Probe" } ] } ]})"),
              nullptr);
    {
        engine::ScopedLogCapture log;
        e->FindObject("Button")->GetComponent<Probe>()->RaisePoke();
        EXPECT_FALSE(log->Contains(engine::LogLevel::Warning, "not found"));
        // The call goes through although Panel is inactive; only the search helper used here to
        // check it has to include inactive objects.
        EXPECT_EQ(e->FindObjectIncludingInactive("Panel")->GetComponent<Probe>()->pokes, 1);
    }
    // Each pair is a hook entry and the reason it is refused. Unlike a missing "find", which is a
    // warning at most, a "target" has to be in the scene text, and an unknown one is an error.
    // Arguments are checked against the operation's parameter type, so "on" is no bool and "five"
    // no integer.
    const char* refused[][2] = {
        {R"({ "find": "Target", "optional": "yes", "operation": "SetActive" })",
         "\"optional\" is true or false"},
        {R"({ "target": "Target", "optional": true, "operation": "SetActive" })",
         "\"optional\" goes with \"find\" only"},
        {R"({ "target": "Elsewhere", "operation": "SetActive" })",
         "no object \"Elsewhere\" in this scene"},
        {R"({ "target": "Target", "component": "No.Such", "operation": "Poke" })",
         "unknown component type \"No.Such\""},
        {R"({ "target": "Target", "component": "Test.Probe", "operation": "Pokee" })",
         "Test.Probe has no operation \"Pokee\""},
        {R"({ "target": "Target", "operation": true })", "needs \"operation\""},
        {R"("Target")", "expected an object"},
        {R"({ "target": "Target", "operation": "Destroy" })",
         "GameObject has no operation \"Destroy\""},
        {R"({ "target": "Target", "operation": "SetActive", "arg": "on" })",
         "SetActive: argument \"on\" is not a bool"},
        {R"({ "target": "Button", "component": "Test.Probe", "operation": "PokeWith", "arg": "five" })",
         "PokeWith: argument \"five\" is not an integer"},
    };
    for (const auto& r : refused) {
        engine::ScopedLogCapture log;
        // A sound entry before the refused one: the hook is refused whole.
        const std::string scene =
            std::string(R"({"objects": [ { "name": "Target" }, { "name": "Button", "components": [
              { "type": "Test.Probe", "fields": { "onPoke": [
                { "target": "Target", "operation": "SetActive", "arg": false }, )") +
            r[0] + " ] } } ] } ]}";
        ASSERT_NE(e->LoadSceneFromText("Refused", scene), nullptr) << r[0];
        EXPECT_TRUE(
            log->Contains(engine::LogLevel::Error,
                          "/objects/1/components/0/fields/onPoke: [1]: " + std::string(r[1])))
            << r[0];
        e->FindObject("Button")->GetComponent<Probe>()->RaisePoke();
        EXPECT_NE(e->FindObject("Target"), nullptr) << "half a hook was kept: " << r[0];
    }
}

TEST(CloneTest, InternalReferencesPointAtTheCopies) {
    engine::Engine e;
    Take();
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({
      "objects": [
        { "name": "Outside", "components": [ { "type": "Test.Probe", "fields": { "label": "outside" } } ] },
        { "name": "List" }
      ],
      "templates": [
        { "name": "Row", "components": [ { "type": "Test.Probe", "fields": {
              "label": "row", "other": "Row/Label", "peer": "Outside",
              "onPoke": [ { "target": "Row/Label", "component": "Test.Probe", "operation": "Poke" } ] } } ],
          "children": [ { "name": "Label", "components": [ { "type": "Test.Probe", "fields": { "label": "label" } } ] } ] }
      ]})"));
    auto* scene = e.ActiveScene();
    // The scene finds its templates by name, although the engine-wide searches for living objects
    // leave them out.
    engine::Object* tmpl = scene->FindObject("Row");
    ASSERT_NE(tmpl, nullptr);
    EXPECT_FALSE(tmpl->ActiveInHierarchy()) << "templates never live";
    EXPECT_EQ(e.FindObjectsOfType<Probe>(true).size(), 1u)
        << "templates are not in the open scenes";
    // One probe from Outside and two from the template, on Row and on its Label.
    EXPECT_EQ(e.FindObjectsOfTypeAll<Probe>().size(), 3u) << "but they are in memory";
    Take();

    engine::Object* copy = e.Instantiate(tmpl, e.FindObject("List"));
    ASSERT_NE(copy, nullptr);
    // The parent is woken and enabled before its child. Nothing comes from the template itself,
    // which stays inactive.
    EXPECT_EQ(Take(), (Journal{"row.Awake", "row.OnEnable", "label.Awake", "label.OnEnable"}));
    auto* row = copy->GetComponent<Probe>();
    engine::Object* copyLabel = copy->FindChild("Label");
    EXPECT_EQ(row->other.Get(), copyLabel) << "reference inside the hierarchy is remapped";
    EXPECT_EQ(row->peer.Get(), e.FindObject("Outside")->GetComponent<Probe>())
        << "outside keeps its target";
    // The hook's target was written as Row/Label, a path inside the template. If copying kept the
    // template's object, the poke would be counted on the template's label and not on the copy's.
    row->RaisePoke();
    EXPECT_EQ(copyLabel->GetComponent<Probe>()->pokes, 1)
        << "the copy's hook talks to its own label";
    EXPECT_EQ(tmpl->FindChild("Label")->GetComponent<Probe>()->pokes, 0);
    EXPECT_EQ(copy->Parent(), e.FindObject("List"));
}

// A copy starts as its template is set: a renderer switched off until a
// detach, a part of a row kept hidden.
TEST(CloneTest, WhatIsSwitchedOffStaysOffInTheSceneAndInItsCopies) {
    engine::Engine e;
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({
      "objects": [ { "name": "List" } ],
      "templates": [
        { "name": "Row", "components": [
            { "type": "Test.Probe", "enabled": false, "fields": { "label": "row" } } ],
          "children": [ { "name": "Badge", "active": false,
              "components": [ { "type": "Test.Probe", "fields": { "label": "badge" } } ] } ] }
      ]})"));
    Take();
    engine::Object* tmpl = e.ActiveScene()->FindObject("Row");
    ASSERT_NE(tmpl, nullptr);
    engine::Object* copy = e.Instantiate(tmpl, e.FindObject("List"));
    ASSERT_NE(copy, nullptr);
    // Badge is missing from the journal because its object is inactive: its probe is not even
    // woken. Row's object is active, so its disabled probe gets Awake but no OnEnable.
    EXPECT_EQ(Take(), (Journal{"row.Awake"})) << "a disabled component is created, not enabled";
    EXPECT_FALSE(copy->GetComponent<Probe>()->Enabled());
    engine::Object* badge = copy->FindChild("Badge");
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->ActiveInHierarchy());
    e.Step();
    EXPECT_EQ(Take(), Journal{});

    ASSERT_TRUE(e.LoadSceneFromText("Scene", R"({"objects": [ { "name": "Off", "components": [
        { "type": "Test.Probe", "enabled": false, "fields": { "label": "off" } } ] } ]})"));
    e.Step();
    // Closing the first scene brings only row.OnDestroy. The row was never enabled, so it has no
    // OnDisable to match, and the badge was never woken, so it is not told of its end. The same
    // goes for the template's probes.
    EXPECT_EQ(Take(), (Journal{"row.OnDestroy", "off.Awake"}))
        << "a component disabled in the scene gets no when-enabled or each-frame hook";
}

}  // namespace

namespace {

// The limits are those of a 32-bit int, each tried at the last value that fits and the first that
// does not. Cut down to 32 bits, 2147483648 would become -2147483648, and 4294967296 would become
// 0. That equals the field's default, so in this case only the logged error can reveal a wrap.
TEST(SceneFieldTest, NumbersAFieldCannotHoldAreErrorsNotWraps) {
    engine::Engine e;
    struct Case {
        const char* value;
        const char* error;  // none: the field takes the value
        int held = 0;
    } cases[] = {
        {"1e30", "/fields/pokes: expected a whole number"},
        {"4294967296", "/fields/pokes: number out of range"},
        {"2147483648", "/fields/pokes: number out of range"},
        {"-2147483649", "/fields/pokes: number out of range"},
        {"-9223372036854775808", "/fields/pokes: number out of range"},
        {"2.5", "/fields/pokes: expected a whole number"},
        {"2147483647", nullptr, 2147483647},
        {"-2147483648", nullptr, -2147483647 - 1},
    };
    for (auto& c : cases) {
        engine::ScopedLogCapture log;
        std::string scene =
            std::string(
                R"({"objects": [ {"name": "x", "components": [ {"type": "Test.Probe", "fields": {"pokes": )") +
            c.value + "} } ] } ]}";
        ASSERT_NE(e.LoadSceneFromText("T", scene), nullptr) << c.value;
        if (c.error)
            EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.error)) << c.value;
        else
            EXPECT_FALSE(log->Contains(engine::LogLevel::Error, "/fields/pokes")) << c.value;
        // A refused number leaves the default 0, which is what held contains when a case does not
        // give it.
        EXPECT_EQ(e.FindObject("x")->GetComponent<enginetest::Probe>()->pokes, c.held) << c.value;
    }
}

}  // namespace

// Registered so that the name is known: a scene that uses it is told that the type is abstract,
// not that it is unknown.
MORAVEL_COMPONENT(AbstractPart, "Test.Abstract", engine::Component) {}

// Scenes set the two fields by these names, and hook entries reach Load as their "operation".
MORAVEL_COMPONENT(LoadsFromHook, "Test.LoadsFromHook", engine::Component) {
    t.Field("hook", &LoadsFromHook::hook);
    t.Field("scene", &LoadsFromHook::scene);
    t.Op("Load", &LoadsFromHook::Load);
}
