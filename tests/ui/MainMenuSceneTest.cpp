/*
 * Opens the packaged main menu on a simulated device and checks what it shows for a given screen
 * size and language. Open prepares the device, loads a small boot scene with the language handler,
 * then the menu, and runs a few frames; after that the tests look at label texts, objects and the
 * log. The last test compares the text ids found in the scene with both language files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/platform/StoredSettings.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"
#include "multilanguages/Language.h"
#include "multilanguages/MultiLanguagesHandler.h"
#include "ui/MenuLogic.h"
#include "ui/UiTestSupport.h"

namespace {

// The packaged main menu, opened after a language handler as the start-up
// scene would leave it.
class MainMenuSceneTest : public ::testing::Test {
protected:
    // The device's language and size are set before any scene loads, and the boot scene comes
    // before the menu. The handler's hook refers to RecipeBook by name, an object the boot scene
    // itself does not contain.
    void Open(int w, int h, const char* language) {
        uitest::ResetPlatform(w, h);
        ASSERT_TRUE(engine::Device::LoadFromText(
            "{\"language\": \"" + std::string(language) + "\", \"screen\": {\"width\": " +
            std::to_string(w) + ", \"height\": " + std::to_string(h) + "}}"));
        e.SetPlaying(true);
        ASSERT_TRUE(e.LoadBuildList());
        ASSERT_TRUE(e.LoadSceneFromText(
            "Boot", R"({"objects": [ {"name": "MultiLanguagesHandler", "components": [
            {"type": "Multilanguages.MultiLanguagesHandler", "fields": {"m_onLanguageLoaded": [
              {"find": "RecipeBook", "component": "RecipeHandler", "operation": "LoadRecipes"} ]}} ]} ]})"));
        ASSERT_TRUE(e.LoadSceneNow("MainMenu"));
        e.RunFrames(3);
    }
    // This runs before the engine member is destroyed. Both resets clear global state that would
    // otherwise carry over into the next test.
    void TearDown() override {
        engine::Device::Reset();
        Multilanguages::MultiLanguagesHandler::self = nullptr;
    }
    // Texts of active labels on active objects, as a visitor would see them.
    std::string Screen() {
        std::string all;
        // The line break keeps neighbouring labels apart, so a search cannot match across two of
        // them.
        for (auto* t : e.FindObjectsOfType<engine::Text>()) all += t->text + "\n";
        return all;
    }

    // Declared before the engine, so it also captures what is logged while the engine is built and
    // destroyed.
    engine::ScopedLogCapture log;
    engine::Engine e;
};

TEST_F(MainMenuSceneTest, TabletInItalian) {
    Open(2048, 1536, "Italian");
    EXPECT_FALSE(log->Contains(engine::LogLevel::Error, ""));
    std::string screen = Screen();
    EXPECT_NE(screen.find("Versione tablet"), std::string::npos) << screen;
    EXPECT_NE(screen.find("INIZIA"), std::string::npos);
    EXPECT_EQ(screen.find("START"), std::string::npos);
    // Inactive objects are searched too, so the unused layout must be gone and not just hidden.
    EXPECT_EQ(e.FindObjectIncludingInactive("Layout_Phone"), nullptr);
    // The recipe list was filled from the Italian file through the cross-scene hook.
    EXPECT_TRUE(log->Contains("Load ln: recipes_it"));
    EXPECT_GE(e.FindObjectIncludingInactive("RecipeListContent")->ChildCount(), 4u);
}

TEST_F(MainMenuSceneTest, PhoneInEnglish) {
    Open(1080, 2340, "English");
    EXPECT_FALSE(log->Contains(engine::LogLevel::Error, ""));
    std::string screen = Screen();
    EXPECT_NE(screen.find("Point at the catalogue"), std::string::npos) << screen;
    EXPECT_NE(screen.find("START"), std::string::npos);
    EXPECT_EQ(e.FindObjectIncludingInactive("Layout_Tablet"), nullptr);
    EXPECT_TRUE(log->Contains("Load ln: recipes_en"));
}

TEST_F(MainMenuSceneTest, EveryTextIdOfTheSceneIsInBothLanguageFiles) {
    Open(1080, 1920, "Italian");
    std::set<std::string> ids;
    for (auto* t : e.FindObjectsOfTypeAll<engine::Text>()) {
        const std::string& name = t->GetObject()->Name();
        // The prefix is five characters long, so an object named "txt::title" would give the id
        // "title".
        if (name.rfind("txt::", 0) == 0) ids.insert(name.substr(5));
    }
    // With no ids the lookup loop below would pass without checking anything.
    ASSERT_FALSE(ids.empty());
    for (const char* code : {"it", "en"}) {
        auto text = engine::Resources::LoadText(code);
        ASSERT_TRUE(text) << code;
        Multilanguages::Language ln;
        std::string error;
        ASSERT_TRUE(Multilanguages::ParseLanguage(*text, ln, error)) << error;
        std::set<std::string> have;
        // The insert fails for an id already in the set, so a duplicate within one language file
        // fails the test.
        for (auto& el : ln.languageBody.txt_values)
            EXPECT_TRUE(have.insert(el.m_id).second) << code << " " << el.m_id;
        for (auto& id : ids) EXPECT_TRUE(have.count(id)) << code << " lacks " << id;
        EXPECT_TRUE(have.count("link_privacy")) << code;
        for (auto& el : ln.languageBody.image_name_values)
            EXPECT_NE(engine::Texture::Load(el.m_value), nullptr) << code << " " << el.m_value;
    }
}

}  // namespace
