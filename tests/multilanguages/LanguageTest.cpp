/*
 * Drives the language handler through real scene loads and checks what ends up on labels, images,
 * the event hook and the log. The fixture points the engine at a temporary assets folder. A test
 * writes its config and language files there, sets the device language where it matters, loads a
 * scene, and then reads the results back by object name. The assets folder, the device data, the
 * resource cache, the handler pointer and the recorded event codes are shared by the whole
 * process, so SetUp and TearDown put them back. The tests after the fixture's own check parsing,
 * language codes, the config and the shipped files without loading a scene.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"
#include "multilanguages/Language.h"
#include "multilanguages/MultiLanguagesHandler.h"

using namespace Multilanguages;
using engine::DeviceLanguage;

namespace languagetest {

// Receives the language-loaded event through the scene's hook.
class Listener : public engine::Component {
public:
    // The scene loader creates the listener, so a test holds no pointer to it; a static list lets
    // the test read the codes anyway. It outlives scenes and engines, so it must be cleared before
    // each run that checks it.
    static std::vector<std::string>& Codes() {
        static std::vector<std::string> codes;
        return codes;
    }
    void Receive(const std::string& code) { Codes().push_back(code); }
};

}  // namespace languagetest

// The type name and the operation name are the strings kScene uses to wire m_onLanguageLoaded to
// this class. Change one and the scene text has to follow.
MORAVEL_COMPONENT(languagetest::Listener, "Test.LanguageListener", engine::Component) {
    t.Op("Receive", &languagetest::Listener::Receive);
}

namespace {

using languagetest::Listener;

// Builds a language file with two texts: LanguageFile("ciao") gives greeting = "ciao" and rich =
// "ciao rich". `images` is a whole JSON array with its brackets, but `extraText` is spliced in
// before the closing bracket of the text list, so it must begin with a comma. Nothing is escaped,
// so a quote inside an argument would break the JSON.
std::string LanguageFile(const std::string& greeting, const std::string& images = "[]",
                         const std::string& extraText = "") {
    return R"({"name": "x", "languageBody": {"txt_values": [)"
           R"({"m_id": "greeting", "m_value": ")" +
           greeting + R"("}, {"m_id": "rich", "m_value": ")" + greeting + R"( rich"})" + extraText +
           R"(], "image_name_values": )" + images + "}}";
}

// The language is written as the enum's number, not its name. The key has to keep the spelling
// "defalutLanguage", which is also the name of the config's field.
std::string ConfigFile(bool setOnAwake, bool useDefault, DeviceLanguage defaultLanguage) {
    return std::string(R"({"setOnAwake": )") + (setOnAwake ? "true" : "false") +
           R"(, "useDefaultLanguage": )" + (useDefault ? "true" : "false") +
           R"(, "defalutLanguage": )" + std::to_string(static_cast<int>(defaultLanguage)) + "}";
}

// A handler, a listener, labels on active and hidden objects with and without
// the prefix, and images.
const char* kScene = R"({"objects": [
  {"name": "Handler", "components": [ {"type": "Multilanguages.MultiLanguagesHandler", "fields": {
     "m_onLanguageLoaded": [ {"target": "Listener", "component": "Test.LanguageListener", "operation": "Receive"} ]}} ]},
  {"name": "Listener", "components": [ {"type": "Test.LanguageListener"} ]},
  {"name": "Canvas", "children": [
    {"name": "txt::greeting", "components": [ {"type": "UI.Text", "fields": {"text": "scene"}} ]},
    {"name": "Hidden", "active": false, "children": [
      {"name": "txt::greeting", "components": [ {"type": "UI.Text", "fields": {"text": "scene"}} ]} ]},
    {"name": "greeting", "components": [ {"type": "UI.Text", "fields": {"text": "scene"}} ]},
    {"name": "a txt::greeting", "components": [ {"type": "UI.Text", "fields": {"text": "scene"}} ]},
    {"name": "txt::txt::greeting", "components": [ {"type": "UI.Text", "fields": {"text": "scene"}} ]},
    {"name": "txt::Greeting", "components": [ {"type": "UI.Text", "fields": {"text": "scene"}} ]},
    {"name": "txt::unknown", "components": [ {"type": "UI.Text", "fields": {"text": "scene"}} ]},
    {"name": "txt::rich", "components": [ {"type": "UI.RichText", "fields": {"text": "scene"}} ]},
    {"name": "img::logo", "components": [ {"type": "UI.Image"} ]},
    {"name": "logo", "active": false, "components": [ {"type": "UI.Image"} ]},
    {"name": "img::broken", "components": [ {"type": "UI.Image"} ]}
  ]}
]})";

class LanguageTest : public ::testing::Test {
protected:
    // The cache is cleared so that a picture or file loaded by an earlier test from its own folder
    // is not served again here. The picture is read straight from the source tree by its full
    // path, because the assets folder already points at the empty temporary one. If the ASSERT
    // fails, GoogleTest skips the test body.
    void SetUp() override {
        engine::Files::SetAssetsFolder(assets.Path());
        engine::Resources::ClearCache();
        Listener::Codes().clear();
        auto png = engine::Files::ReadAll(std::string(MORAVEL_TEST_SOURCE_DIR) +
                                          "/assets/resources/pictures/logo_it.png");
        ASSERT_TRUE(png);
        Put("pictures/logo.png", *png);
        MultiLanguagesHandler::self = nullptr;
    }
    void TearDown() override {
        engine::Device::Reset();
        engine::Files::ResetFolders();
        engine::Resources::ClearCache();
        MultiLanguagesHandler::self = nullptr;
    }
    // Paths are relative to the resources folder, so "it.json" lands in resources/it.json. A
    // failed ASSERT in these void helpers records the failure but returns only from the helper;
    // the test itself goes on.
    void Put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(engine::Files::WriteWhole(assets / "resources" / relative, bytes));
    }
    void Device(const std::string& language) {
        ASSERT_TRUE(engine::Device::LoadFromText(R"({"language": ")" + language + R"("})"));
    }
    void Load(const std::string& scene = kScene) {
        ASSERT_TRUE(e.LoadSceneFromText("Menu", scene));
    }
    MultiLanguagesHandler* Handler() { return MultiLanguagesHandler::Self(); }
    // Texts of every label of that object name, hidden ones included.
    std::vector<std::string> TextsOf(const std::string& name) {
        // Asks the current engine rather than the fixture's `e`, so that ChoiceOfTheFile can use
        // it with its own engine. The order of the result is the engine's; the tests that expect
        // two labels expect the same text on both, so they do not depend on it.
        std::vector<std::string> out;
        for (auto* t : engine::Engine::Get().FindObjectsOfTypeAll<engine::Text>())
            if (t->GetObject()->Name() == name) out.push_back(t->text);
        return out;
    }
    // Returns the first match only. A null result means either that no image has this name or that
    // the image has no sprite. It searches the fixture's engine, so it fits only scenes loaded
    // through Load().
    std::shared_ptr<engine::Texture> SpriteOf(const std::string& name) {
        for (auto* i : e.FindObjectsOfTypeAll<engine::Image>())
            if (i->GetObject()->Name() == name) return i->sprite;
        return nullptr;
    }

    // Members are destroyed in reverse order: the engine goes first, then the log capture, and the
    // folder is deleted last, when the engine can no longer read from it. TearDown runs before all
    // of that, with the engine still alive.
    engine::TempFolder assets;
    engine::ScopedLogCapture log;
    engine::Engine e;
};

using Texts = std::vector<std::string>;

// Walks the choice step by step: the default language if the config forces it, else the device's,
// then the default again if that file is absent. With an English device, an Italian default and
// only it.json on disk, "en" is tried, the warning is logged and "it" is shown.
TEST_F(LanguageTest, ChoiceOfTheFile) {
    struct Case {
        const char* what;
        bool useDefault;
        DeviceLanguage defaultLanguage;
        const char* device;
        std::vector<std::string> files;
        const char* shown;  // the greeting on screen, "scene" when no file was applied
        // Differs from the event's code in the first case only: there the default "it" is applied
        // while this stays at the device's "en". Once the fallback has run, it holds the default's
        // code, as in "default file missing twice", where it is "fr" on an English device.
        const char* currentlnID;
        // The event is expected even when no file could be applied: the last two cases report "fr"
        // and "it" while the labels keep the scene's text.
        const char* eventCode;
        bool warned;
    } cases[] = {
        {"default language wins",
         true,
         DeviceLanguage::Italian,
         "English",
         {"it", "en"},
         "it",
         "en",
         "it",
         false},
        {"device language",
         false,
         DeviceLanguage::Italian,
         "English",
         {"it", "en"},
         "en",
         "en",
         "en",
         false},
        {"device file missing",
         false,
         DeviceLanguage::Italian,
         "English",
         {"it"},
         "it",
         "it",
         "it",
         true},
        {"Portuguese shares po",
         false,
         DeviceLanguage::Italian,
         "Portuguese",
         {"it", "po"},
         "po",
         "po",
         "po",
         false},
        {"Spanish is sp, es is Estonian",
         false,
         DeviceLanguage::Italian,
         "Spanish",
         {"it", "es"},
         "it",
         "it",
         "it",
         true},
        {"default file missing twice",
         true,
         DeviceLanguage::French,
         "English",
         {"it"},
         "scene",
         "fr",
         "fr",
         true},
        {"no file at all", false, DeviceLanguage::Italian, "German", {}, "scene", "it", "it", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so a language file written for one case cannot satisfy the
        // lookup of the next. "device file missing", for example, relies on en.json from the case
        // before being gone.
        engine::TempFolder folder;
        engine::Files::SetAssetsFolder(folder.Path());
        ASSERT_TRUE(engine::Files::WriteWhole(folder / "resources/MultiLanguageConfig.json",
                                              ConfigFile(true, c.useDefault, c.defaultLanguage)));
        for (auto& f : c.files)
            ASSERT_TRUE(
                engine::Files::WriteWhole(folder / "resources" / (f + ".json"), LanguageFile(f)));
        Device(c.device);
        Listener::Codes().clear();
        log->Clear();
        // An engine of its own: a handler survives scene loads and would
        // answer the next case's load as well.
        engine::Engine fresh;
        ASSERT_TRUE(fresh.LoadSceneFromText("Menu", kScene));
        ASSERT_NE(Handler(), nullptr);
        // Two entries because kScene has this name twice, once directly under the canvas and once
        // inside the inactive "Hidden" object.
        EXPECT_EQ(TextsOf("txt::greeting"), (Texts{c.shown, c.shown}));
        EXPECT_EQ(Handler()->currentlnID, c.currentlnID);
        EXPECT_EQ(Listener::Codes(), (Texts{c.eventCode}));
        EXPECT_EQ(
            log->Contains(engine::LogLevel::Warning, "No System language found! Using default: "),
            c.warned);
        // One flag covers three effects of a failed load: the labels keep "scene", the error names
        // the code that was tried last, and the id table stays empty.
        bool missing = std::string(c.shown) == "scene";
        EXPECT_EQ(log->Contains(engine::LogLevel::Error,
                                std::string("Language file not found: ") + c.eventCode),
                  missing);
        EXPECT_EQ(Handler()->languageByID.empty(), missing);
    }
}

// Only it.json exists, so an English device forces the fallback. The warning carries the
// language's name, "Italian", while the separate info line carries its file code, "it".
TEST_F(LanguageTest, WarningNamesTheDefaultLanguageInFull) {
    Put("MultiLanguageConfig.json", ConfigFile(true, false, DeviceLanguage::Italian));
    Put("it.json", LanguageFile("ciao"));
    Device("English");
    Load();
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning,
                              "No System language found! Using default: Italian"));
    EXPECT_TRUE(log->Contains("OnLevelFinishedLoading: Menu"));
    // The chosen code stands alone on its line.
    bool codeLine = false;
    // Compares whole lines because Contains also accepts a longer line with the code somewhere
    // inside it, which would prove nothing for two letters.
    for (auto& l : log->Lines())
        codeLine = codeLine || (l.level == engine::LogLevel::Info && l.text == "it");
    EXPECT_TRUE(codeLine);
}

// An object's name with "txt::" or "img::" taken out is the id to look up. The prefix is optional,
// so "greeting" is translated too, and a doubled one goes completely: "txt::txt::greeting" becomes
// "greeting". The match is case-sensitive, so "txt::Greeting" finds nothing and keeps its text.
TEST_F(LanguageTest, TextsAndPicturesGoByObjectName) {
    Put("MultiLanguageConfig.json", ConfigFile(true, true, DeviceLanguage::Italian));
    Put("it.json", LanguageFile("ciao", R"([{"m_id": "logo", "m_value": "pictures/logo"},
                                            {"m_id": "broken", "m_value": "pictures/none"}])"));
    Load();
    EXPECT_EQ(TextsOf("txt::greeting"), (Texts{"ciao", "ciao"}));  // the hidden panel's label too
    EXPECT_EQ(TextsOf("greeting"), (Texts{"ciao"}));
    EXPECT_EQ(TextsOf("a txt::greeting"), (Texts{"scene"}));  // "a greeting" is no id
    EXPECT_EQ(TextsOf("txt::txt::greeting"), (Texts{"ciao"}));
    EXPECT_EQ(TextsOf("txt::Greeting"), (Texts{"scene"}));
    EXPECT_EQ(TextsOf("txt::unknown"), (Texts{"scene"}));
    EXPECT_EQ(TextsOf("txt::rich"), (Texts{"ciao rich"}));
    ASSERT_NE(SpriteOf("img::logo"), nullptr);
    // 48 is the width of the picture SetUp copied in, so this shows that the file itself was
    // loaded and not just that some sprite was set.
    EXPECT_EQ(SpriteOf("img::logo")->Width(), 48);
    EXPECT_NE(SpriteOf("logo"), nullptr);
    // The id "broken" is in the language file but its picture does not exist; the image is left
    // without a sprite and the others are still set.
    EXPECT_EQ(SpriteOf("img::broken"), nullptr);
}

// Two stores are told apart here. lnToUse and the labels follow each language that is applied,
// while the table behind GetTextByID keeps the texts of the first one. After the switch to English
// the labels say "hello" but GetTextByID("greeting") still answers "ciao".
TEST_F(LanguageTest, TableIsFilledOnceFromTheFirstLanguage) {
    Put("MultiLanguageConfig.json", ConfigFile(true, false, DeviceLanguage::Italian));
    Put("it.json", LanguageFile("ciao", "[]", R"(, {"m_id": "only_it", "m_value": "solo"})"));
    Put("en.json", LanguageFile("hello", "[]", R"(, {"m_id": "only_en", "m_value": "only"})"));
    Device("Italian");
    Load();
    EXPECT_EQ(Handler()->GetTextByID("greeting"), "ciao");

    Handler()->SetCustomLanguage(DeviceLanguage::English);
    EXPECT_EQ(TextsOf("txt::greeting"), (Texts{"hello", "hello"}));
    EXPECT_EQ(Handler()->lnToUse.languageBody.txt_values.front().m_value, "hello");
    EXPECT_EQ(Handler()->GetTextByID("greeting"), "ciao");
    EXPECT_EQ(Handler()->GetTextByID("only_it"), "solo");
    EXPECT_EQ(Listener::Codes(), (Texts{"it", "en"}));
    // An unknown id throws instead of returning an empty string, so callers have to be sure of the
    // id or catch the exception.
    EXPECT_THROW(Handler()->GetTextByID("nope"), std::runtime_error);
    EXPECT_THROW(Handler()->GetTextByID("only_en"), std::runtime_error)
        << "a later language adds nothing to the table";
}

// The second scene has no handler of its own; its label can be translated only by the one that
// came with the first scene. The label sits in an inactive panel, so hidden objects must be
// covered on later loads as well.
TEST_F(LanguageTest, EveryLoadedSceneIsTranslatedByTheSurvivingHandler) {
    Put("MultiLanguageConfig.json", ConfigFile(true, true, DeviceLanguage::Italian));
    Put("it.json", LanguageFile("ciao"));
    Load();
    ASSERT_TRUE(e.LoadSceneFromText("Second", R"({"objects": [
      {"name": "Panel", "active": false, "children": [
        {"name": "txt::greeting", "components": [ {"type": "UI.Text", "fields": {"text": "second"}} ]} ]} ]})"));
    EXPECT_TRUE(log->Contains("OnLevelFinishedLoading: Second"));
    ASSERT_NE(Handler(), nullptr);
    EXPECT_EQ(TextsOf("txt::greeting"), (Texts{"ciao"}));
    // One line for each of the two loads. A higher count would mean that a second handler was
    // alive and answering too.
    EXPECT_EQ(log->Count("OnLevelFinishedLoading: "), 2u);
}

// Deactivating the handler's object must detach it from scene loads, and reactivating it must
// attach it again. The log line is checked as well as the label, to show that the handler was not
// called at all.
TEST_F(LanguageTest, ADisabledHandlerLeavesLoadedScenesAlone) {
    Put("MultiLanguageConfig.json", ConfigFile(true, true, DeviceLanguage::Italian));
    Put("it.json", LanguageFile("ciao"));
    Load();
    Handler()->GetObject()->SetActive(false);
    const char* second = R"({"objects": [
      {"name": "txt::greeting", "components": [ {"type": "UI.Text", "fields": {"text": "second"}} ]} ]})";
    ASSERT_TRUE(e.LoadSceneFromText("Second", second));
    EXPECT_FALSE(log->Contains("OnLevelFinishedLoading: Second"));
    EXPECT_EQ(TextsOf("txt::greeting"), (Texts{"second"}));

    Handler()->GetObject()->SetActive(true);
    // The same JSON is loaded again, so its label starts as "second" once more, and the "ciao"
    // below can only come from the reactivated handler.
    ASSERT_TRUE(e.LoadSceneFromText("Third", second));
    EXPECT_EQ(TextsOf("txt::greeting"), (Texts{"ciao"}));
}

// With setOnAwake off the handler still hears of the scene load and logs it, but applies no
// language, sends no event and leaves the table empty, so even a common id throws.
// SetCustomLanguage works without regard to that flag.
TEST_F(LanguageTest, WithoutSetOnAwakeOnlyACustomLanguageApplies) {
    Put("MultiLanguageConfig.json", ConfigFile(false, false, DeviceLanguage::Italian));
    Put("en.json", LanguageFile("hello"));
    Device("Italian");
    Load();
    EXPECT_TRUE(log->Contains("OnLevelFinishedLoading: Menu"));
    EXPECT_EQ(TextsOf("greeting"), (Texts{"scene"}));
    EXPECT_TRUE(Listener::Codes().empty());
    EXPECT_THROW(Handler()->GetTextByID("greeting"), std::runtime_error);
    Handler()->SetCustomLanguage(DeviceLanguage::English);
    EXPECT_EQ(TextsOf("greeting"), (Texts{"hello"}));
    EXPECT_EQ(Handler()->systemLanguage, DeviceLanguage::English);
}

// Texts are applied before pictures, and a duplicate id stops the work at that stage. A duplicate
// text id leaves the labels at "scene"; a duplicate picture id comes too late to hold the texts
// back, so they show "ciao", but no picture is set. The table stays empty in both cases, so
// GetTextByID has nothing to answer with.
TEST_F(LanguageTest, DuplicateIdsStopTheApplication) {
    Put("MultiLanguageConfig.json", ConfigFile(true, true, DeviceLanguage::Italian));
    struct Case {
        const char* what;
        std::string file;
        const char* greeting;
        bool picture;
    } cases[] = {
        {"duplicate text id",
         LanguageFile("ciao", R"([{"m_id": "logo", "m_value": "pictures/logo"}])",
                      R"(, {"m_id": "greeting", "m_value": "again"})"),
         "scene", false},
        {"duplicate picture id",
         LanguageFile("ciao", R"([{"m_id": "logo", "m_value": "pictures/logo"},
                                                          {"m_id": "logo", "m_value": "pictures/logo"}])"),
         "ciao", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put("it.json", c.file);
        log->Clear();
        Load();
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "Duplicate id"));
        EXPECT_EQ(TextsOf("greeting"), (Texts{c.greeting}));
        EXPECT_EQ(SpriteOf("img::logo") != nullptr, c.picture);
        EXPECT_TRUE(Handler()->languageByID.empty());
    }
}

// Absent and null parts keep their defaults and unknown keys are ignored. An entry may even lack
// its m_value: the picture "p" has only an id and is still counted.
TEST(LanguageFile, MissingAndExtraKeys) {
    struct Case {
        const char* what;
        const char* text;
        size_t texts, images;
        const char* name;
    } cases[] = {
        {"no body", R"({"name": "Italiano"})", 0, 0, "Italiano"},
        {"texts only", R"({"languageBody": {"txt_values": [{"m_id": "a", "m_value": "b"}]}})", 1, 0,
         ""},
        {"extra keys", R"({"name": "n", "comment": 1, "languageBody": {"txt_values":
            [{"m_id": "a", "m_value": "b", "note": "ignored"}], "image_name_values": [{"m_id": "p"}]}})",
         1, 1, "n"},
        {"nulls keep defaults", R"({"name": null, "languageBody": {"txt_values": null}})", 0, 0,
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Language ln;
        std::string error;
        ASSERT_TRUE(ParseLanguage(c.text, ln, error)) << error;
        EXPECT_EQ(ln.name, c.name);
        EXPECT_EQ(ln.languageBody.txt_values.size(), c.texts);
        EXPECT_EQ(ln.languageBody.image_name_values.size(), c.images);
    }
    Language ln;
    std::string error;
    // A part that is present with the wrong type is an error, unlike an absent one: here
    // txt_values is an object where a list is expected. Text that is not complete JSON fails too.
    EXPECT_FALSE(ParseLanguage(R"({"languageBody": {"txt_values": {"m_id": "a"}}})", ln, error));
    EXPECT_FALSE(ParseLanguage("{", ln, error));
}

// The codes are the lower-cased start of the English name, not ISO codes: German is "ge" and
// Spanish "sp", while "es" belongs to Estonian. Several languages therefore share one file, such
// as Polish and Portuguese with po.json, or all three Chinese values with ch.json.
TEST(LanguageCode, FirstTwoLettersOfTheName) {
    std::pair<DeviceLanguage, const char*> cases[] = {
        {DeviceLanguage::Italian, "it"},
        {DeviceLanguage::English, "en"},
        {DeviceLanguage::French, "fr"},
        {DeviceLanguage::German, "ge"},
        {DeviceLanguage::Spanish, "sp"},
        {DeviceLanguage::Estonian, "es"},
        {DeviceLanguage::Japanese, "ja"},
        {DeviceLanguage::Unknown, "un"},
        {DeviceLanguage::Chinese, "ch"},
        {DeviceLanguage::ChineseSimplified, "ch"},
        {DeviceLanguage::ChineseTraditional, "ch"},
        {DeviceLanguage::Polish, "po"},
        {DeviceLanguage::Portuguese, "po"},
        {DeviceLanguage::Slovak, "sl"},
        {DeviceLanguage::Slovenian, "sl"},
    };
    for (auto& [language, code] : cases)
        EXPECT_EQ(LanguageCode(language), code) << static_cast<int>(language);
}

// A config built in code forces the default language, whereas the packaged one turns that off and
// so follows the device, with Italian as the fallback.
TEST(LanguageConfig, NewAssetAndPackagedAsset) {
    MultiLanguageConfig fresh;
    EXPECT_TRUE(fresh.setOnAwake);
    EXPECT_TRUE(fresh.useDefaultLanguage);
    EXPECT_EQ(fresh.defalutLanguage, DeviceLanguage::Italian);
    EXPECT_EQ(fresh.jsonFileName(), "demo");
    EXPECT_EQ(fresh.demoLanguage().name, "demo");
    ASSERT_EQ(fresh.demoLanguage().languageBody.txt_values.size(), 2u);
    EXPECT_EQ(fresh.demoLanguage().languageBody.txt_values[0].m_id, "name");
    EXPECT_EQ(fresh.demoLanguage().languageBody.txt_values[1].m_value, "AGGIORNAMENTO");
    EXPECT_TRUE(fresh.demoLanguage().languageBody.image_name_values.empty());

    engine::Files::SetAssetsFolder(std::string(MORAVEL_TEST_SOURCE_DIR) + "/assets");
    auto packaged = MultiLanguageConfig::Load();
    // Reset right after loading and before the checks, because a failing ASSERT_NE would return
    // from the test and leave the folder set for later ones.
    engine::Files::ResetFolders();
    ASSERT_NE(packaged, nullptr);
    EXPECT_TRUE(packaged->setOnAwake);
    EXPECT_FALSE(packaged->useDefaultLanguage);
    EXPECT_EQ(packaged->defalutLanguage, DeviceLanguage::Italian);

    MultiLanguageConfig out;
    std::string error;
    // A number that is not accepted as a language and a string in place of a boolean both fail the
    // parse; neither is replaced by a default.
    EXPECT_FALSE(ParseConfig(R"({"defalutLanguage": 44})", out, error));
    EXPECT_FALSE(ParseConfig(R"({"setOnAwake": "yes"})", out, error));
}

}  // namespace

namespace {

// A label whose id a language file lacks keeps the scene's text, so on a
// device of that language it shows in whatever language the scene was
// written in.
TEST(ShippedLanguageFiles, HoldEveryTextIdTheShippedScenesName) {
    namespace fs = std::filesystem;
    const fs::path assets = fs::path(MORAVEL_TEST_SOURCE_DIR) / "assets";
    std::set<std::string> named;
    // A std::function because the lambda calls itself, which it can do only through a named
    // variable captured by reference. It visits every nested object and list, so children at any
    // depth are found.
    std::function<void(const nlohmann::json&)> collect = [&](const nlohmann::json& node) {
        if (node.is_object()) {
            if (node.contains("name") && node["name"].is_string()) {
                const std::string name = node["name"];
                // 5 is the length of "txt::", so "txt::startup_continue" is recorded as
                // "startup_continue". rfind with position 0 tests only the start of the name.
                if (name.rfind("txt::", 0) == 0) named.insert(name.substr(5));
            }
            for (const auto& [key, value] : node.items()) collect(value);
        } else if (node.is_array()) {
            for (const auto& item : node) collect(item);
        }
    };
    // Each entry in the folder is parsed as JSON, and parse throws on anything else, so a stray
    // file of another kind there fails the test.
    for (const auto& entry : fs::directory_iterator(assets / "scenes")) {
        std::ifstream in(entry.path());
        collect(nlohmann::json::parse(in));
    }
    // Without this check, an empty set would let the loop below pass without comparing anything.
    ASSERT_FALSE(named.empty());
    EXPECT_TRUE(named.count("startup_continue")) << "the start screen's button is translated";
    for (const char* file : {"it.json", "en.json"}) {
        std::ifstream in(assets / "resources" / file);
        const nlohmann::json language = nlohmann::json::parse(in);
        std::set<std::string> ids;
        for (const auto& value : language["languageBody"]["txt_values"])
            ids.insert(value["m_id"].get<std::string>());
        // Checked in one direction only: a language file may hold more ids than the scenes use.
        for (const auto& id : named) EXPECT_TRUE(ids.count(id)) << file << " lacks " << id;
    }
}

}  // namespace
