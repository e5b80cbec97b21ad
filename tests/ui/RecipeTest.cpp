/*
 * Tests the recipe book, from reading a recipe file to filling the list and the detail panel.
 * LoadRecipes() takes a language code, reads the matching file and makes one active copy of the
 * inactive Entry template for each recipe; LoadRecipePanel() on such a copy then fills the Detail
 * panel. The fixture provides a temporary assets folder, a loaded scene and helpers that read back
 * what is visible. Further tests take settings out of the scene to check the error reports, read
 * the packaged recipe files, and check the height of the scroll area.
 */
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"
#include "ui/RecipeHandler.h"

namespace {

// The list template's own labels are named so that no language id matches
// them; the detail panel is shown (so the singleton finds it) before use.
const char* kScene = R"({"objects": [
  {"name": "Book", "components": [ {"type": "RecipeHandler", "fields": {"m_templateListElement": "Entry"}} ], "children": [
    {"name": "List", "children": [
      {"name": "Entry", "active": false, "components": [
        {"type": "RecipeListElementUI", "fields": {"m_image": "Entry/Picture", "m_title": "Entry/Title", "m_chefname": "Entry/Chef"}},
        {"type": "UI.Button", "fields": {"onClick": [
          {"target": "Detail", "operation": "SetActive", "arg": true},
          {"target": "Entry", "component": "RecipeListElementUI", "operation": "LoadRecipePanel"} ]}} ],
       "children": [ {"name": "Picture", "components": [ {"type": "UI.RawImage"} ]},
                     {"name": "Title", "components": [ {"type": "UI.RichText", "fields": {"text": "template"}} ]},
                     {"name": "Chef", "components": [ {"type": "UI.RichText", "fields": {"text": "template"}} ]} ]} ]} ]},
  {"name": "Detail", "active": false, "components": [ {"type": "RecipePreparationsElementUI", "fields": {
      "m_image": "Detail/Picture", "m_ricipeName": "Detail/Name", "m_chefname": "Detail/Chef",
      "m_ingredients": "Detail/Ingredients", "m_ingredients_template": "Detail/Ingredients/Line",
      "m_preparation": "Detail/Preparation"}} ],
   "children": [ {"name": "Picture", "components": [ {"type": "UI.RawImage"} ]},
                 {"name": "Name", "components": [ {"type": "UI.RichText"} ]},
                 {"name": "Chef", "components": [ {"type": "UI.RichText"} ]},
                 {"name": "Preparation", "components": [ {"type": "UI.RichText"} ]},
                 {"name": "Ingredients", "children": [
                   {"name": "Line", "active": false, "children": [ {"name": "Label", "components": [ {"type": "UI.RichText"} ]} ]} ]} ]}
]})";

// Three recipes for three situations: A has a picture that exists, B names one that does not, and
// C has no picture name, no ingredients and an extra field that the parser must ignore.
const char* kRecipes = R"({"recipes": [
  {"pictureName": "pictures/dish", "title": "A", "by": "Chef A", "ingredients": ["a1", "a2", "a3"], "preparations": "Do A"},
  {"pictureName": "pictures/none", "title": "B", "by": "Chef B", "ingredients": ["b1", "b2"], "preparations": "Do B"},
  {"title": "C", "by": "Chef C", "ingredients": [], "preparations": "Do C", "note": "ignored"}
]})";

// The scene without one field's setting, and the comma that joined it.
std::string Without(const std::string& setting) {
    // Keeps the JSON valid in both positions. A setting followed by a comma, such as the Entry
    // picture, is cut together with that comma; the last one in its object, such as the Entry chef
    // name, is cut from the comma before it. The setting must occur in the scene exactly as given
    // and must not be the only field of its object.
    std::string scene = kScene;
    size_t at = scene.find(setting), end = at + setting.size();
    if (scene[end] == ',')
        ++end;
    else
        at = scene.rfind(',', at);
    scene.erase(at, end - at);
    return scene;
}

class RecipeTest : public ::testing::Test {
protected:
    // The picture is written under the name that recipe A uses, and nothing is written for recipe
    // B. The cache is emptied first, because a picture or text kept from an earlier test would
    // hide what this folder holds.
    void SetUp() override {
        engine::Files::SetAssetsFolder(assets.Path());
        engine::Resources::ClearCache();
        auto png = engine::Files::ReadAll(std::filesystem::path(MORAVEL_TEST_SOURCE_DIR) /
                                          "assets" / "resources" / "recipes" / "risotto.png");
        ASSERT_TRUE(png);
        ASSERT_TRUE(engine::Files::WriteWhole(assets / "resources/pictures/dish.png", *png));
        ASSERT_TRUE(engine::Files::WriteWhole(assets / "resources/recipes_xx.json", kRecipes));
        e.SetPlaying(true);
        ASSERT_TRUE(e.LoadSceneFromText("Book", kScene));
        book = e.FindObject("Book")->GetComponent<RecipeHandler>();
    }
    // The folder setting and the cache are shared by the whole process and would otherwise carry
    // over into the next test.
    void TearDown() override {
        engine::Files::ResetFolders();
        engine::Resources::ClearCache();
    }
    // Returns the copies made by LoadRecipes() in the order of the list. The template is left out
    // because it is inactive, and so are objects already marked for destruction.
    std::vector<RecipeListElementUI*> Entries() {
        std::vector<RecipeListElementUI*> out;
        for (auto* o : e.FindObject("List")->Children())
            if (o->ActiveSelf() && !o->IsDestroyPending())
                out.push_back(o->GetComponent<RecipeListElementUI>());
        return out;
    }
    // Reads the ingredient labels even while the panel or the section is hidden. The Line template
    // is skipped as inactive, and lines waiting to be destroyed are skipped too, so the result
    // holds the current recipe only.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (auto* o : e.FindObjectIncludingInactive("Ingredients")->Children())
            if (o->ActiveSelf() && !o->IsDestroyPending())
                out.push_back(o->GetComponentInChildren<engine::RichText>(true)->text);
        return out;
    }
    // Takes a path relative to Detail and works while the panel is hidden. The path must lead to
    // an object with a rich text, since nothing is checked on the way.
    std::string Text(const char* path) {
        return e.FindObjectIncludingInactive("Detail")
            ->FindChild(path)
            ->GetComponent<engine::RichText>()
            ->text;
    }

    // Comes before the engine so that it is destroyed after it.
    engine::TempFolder assets;
    engine::ScopedLogCapture log;
    engine::Engine e;
    RecipeHandler* book = nullptr;
};

using Lines_ = std::vector<std::string>;

TEST_F(RecipeTest, ListIsFilledFromTheTemplate) {
    // The code becomes part of the resource name: "xx" reads recipes_xx, which SetUp() wrote.
    book->LoadRecipes("xx");
    EXPECT_TRUE(log->Contains("Load ln: recipes_xx"));
    auto entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->m_title->text, "A");
    EXPECT_EQ(entries[1]->m_chefname->text, "Chef B");
    EXPECT_NE(entries[0]->m_image->texture, nullptr);
    EXPECT_EQ(entries[1]->m_image->texture, nullptr);  // missing picture
    // The template keeps its own labels.
    auto* templ = e.FindObjectIncludingInactive("Entry")->GetComponent<RecipeListElementUI>();
    EXPECT_EQ(templ->m_title->text, "template");

    book->LoadRecipes("xx");  // not cleared first
    // Loading appends to the list, so two loads of three recipes give six entries.
    EXPECT_EQ(Entries().size(), 6u);
}

TEST_F(RecipeTest, DetailPanelReplacesIngredientsAndHidesAnEmptySection) {
    book->LoadRecipes("xx");
    auto entries = Entries();
    // The button first activates Detail and then calls LoadRecipePanel(), in the order of its
    // listeners. The template's button names Entry as the target, yet the copy's button has to
    // reach the copy itself, or recipe A would not appear.
    entries[0]->GetComponent<engine::Button>()->Press();
    EXPECT_EQ(Text("Name"), "A");
    EXPECT_EQ(Text("Chef"), "Chef A");
    EXPECT_EQ(Text("Preparation"), "Do A");
    // Inside a test body the name Lines means the fixture's method, so the list type goes by
    // Lines_.
    EXPECT_EQ(Lines(), (Lines_{"a1", "a2", "a3"}));

    entries[1]->GetComponent<engine::Button>()->Press();
    e.Step();  // the earlier lines go at the end of the frame
    EXPECT_EQ(Lines(), (Lines_{"b1", "b2"}));

    // Recipe C has no ingredients, so the whole section is hidden while the other texts are still
    // replaced.
    entries[2]->LoadRecipePanel();
    EXPECT_FALSE(e.FindObjectIncludingInactive("Ingredients")->ActiveSelf());
    EXPECT_EQ(Text("Preparation"), "Do C");
    // Going back to a recipe with ingredients must turn the section on again, not just fill it.
    entries[0]->LoadRecipePanel();
    EXPECT_TRUE(e.FindObjectIncludingInactive("Ingredients")->ActiveSelf());
    e.Step();
    EXPECT_EQ(Lines(), (Lines_{"a1", "a2", "a3"}));
}

TEST_F(RecipeTest, MissingOrEmptyFiles) {
    book->LoadRecipes("xx");
    // A missing file throws, and the failed load must leave both the entries on screen and the
    // recipes in memory as they were.
    EXPECT_THROW(book->LoadRecipes("zz"), std::runtime_error);
    EXPECT_TRUE(log->Contains("Load ln: recipes_zz"));
    EXPECT_EQ(Entries().size(), 3u);
    EXPECT_EQ(book->m_moravelRecipes.recipes.size(), 3u);

    RecipeHandler::Recipes none;
    std::string error;
    // A file without a "recipes" key is accepted as an empty book, whereas a value of the wrong
    // kind, here a string in place of the ingredient list, is refused.
    ASSERT_TRUE(RecipeHandler::ParseRecipes(R"({"other": 1})", none, error));
    EXPECT_TRUE(none.recipes.empty());
    EXPECT_FALSE(
        RecipeHandler::ParseRecipes(R"({"recipes": [{"ingredients": "salt"}]})", none, error));
}

TEST_F(RecipeTest, ATemplateThatCannotShowARecipeAddsNoEntries) {
    e.Destroy(e.FindObjectIncludingInactive("Entry")->GetComponent<RecipeListElementUI>());
    // Destruction takes effect at the end of the frame, so without this step the template would
    // still have its component when the list is loaded.
    e.Step();
    EXPECT_THROW(book->LoadRecipes("xx"), std::runtime_error);
    // The exception alone would not show this: no active entry may stay behind, not even for the
    // first recipe.
    EXPECT_TRUE(Entries().empty());
}

// Each row removes one reference from the scene and then uses the list and the panel with all
// three recipes. The missing part must be named in one error and skipped from then on, while the
// rest keeps working.
TEST_F(RecipeTest, UnsetLabelsPictureAndSectionAreReportedOnceAndSkipped) {
    struct Case {
        const char* setting;  // taken out of the scene
        const char* error;
    } cases[] = {
        {R"("m_image": "Entry/Picture")", "RecipeListElementUI on Entry: m_image is not set"},
        {R"("m_title": "Entry/Title")", "RecipeListElementUI on Entry: m_title is not set"},
        {R"("m_chefname": "Entry/Chef")", "RecipeListElementUI on Entry: m_chefname is not set"},
        {R"("m_image": "Detail/Picture")",
         "RecipePreparationsElementUI on Detail: m_image is not set"},
        {R"("m_ricipeName": "Detail/Name")",
         "RecipePreparationsElementUI on Detail: m_ricipeName is not set"},
        {R"("m_chefname": "Detail/Chef")",
         "RecipePreparationsElementUI on Detail: m_chefname is not set"},
        {R"("m_ingredients": "Detail/Ingredients")",
         "RecipePreparationsElementUI on Detail: m_ingredients is not set"},
        {R"("m_preparation": "Detail/Preparation")",
         "RecipePreparationsElementUI on Detail: m_preparation is not set"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The log belongs to the fixture and is shared by the rows, so it is emptied before the
        // counts are taken.
        log->Clear();
        engine::Engine local;
        local.SetPlaying(true);
        ASSERT_TRUE(local.LoadSceneFromText("Book", Without(c.setting)));
        local.FindObject("Book")->GetComponent<RecipeHandler>()->LoadRecipes("xx");
        // The panel is made active before the entries are used, because LoadRecipePanel() is
        // called directly here and not through the button that would activate it.
        local.FindObjectIncludingInactive("Detail")->SetActive(true);
        local.Step();
        size_t entries = 0;
        for (auto* o : local.FindObject("List")->Children())
            if (o->ActiveSelf()) {
                ++entries;
                // Three panel loads with a frame after each give a repeated report three chances
                // to appear, which is what the count of one rules out.
                o->GetComponent<RecipeListElementUI>()->LoadRecipePanel();
                local.Step();
            }
        EXPECT_EQ(entries, 3u);  // the list is filled all the same
        EXPECT_EQ(log->Count(c.error), 1u);
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.error));
    }
}

// Removes the label from the line template. The error comes when the panel starts, before a recipe
// is shown, and is not repeated for the lines made later.
TEST_F(RecipeTest, AnIngredientLineWithoutALabelIsReportedAndShowsEmptyLines) {
    std::string scene = kScene;
    const std::string label = R"({"name": "Label", "components": [ {"type": "UI.RichText"} ]})";
    scene.replace(scene.find(label), label.size(), R"({"name": "Label"})");
    engine::Engine local;
    local.SetPlaying(true);
    ASSERT_TRUE(local.LoadSceneFromText("Book", scene));
    local.FindObjectIncludingInactive("Detail")->SetActive(true);
    local.Step();
    const char* error =
        "RecipePreparationsElementUI on Detail: the ingredient line Line has no "
        "rich text label";
    EXPECT_EQ(log->Count(error), 1u);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, error));

    local.FindObject("Book")->GetComponent<RecipeHandler>()->LoadRecipes("xx");
    // Child 0 is the inactive template, so child 1 is the copy for recipe A.
    local.FindObject("List")->Children()[1]->GetComponent<RecipeListElementUI>()->LoadRecipePanel();
    size_t lines = 0;
    // Counts the objects directly. The Lines() helper would not do, as it looks at the fixture's
    // engine and reads the label that was taken away.
    for (auto* o : local.FindObject("Ingredients")->Children()) lines += o->ActiveSelf() ? 1 : 0;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(log->Count(error), 1u);
}

TEST_F(RecipeTest, PackagedRecipeFilesReadAndNameTheirPictures) {
    // Replaces the temporary folder from SetUp() with the packaged assets; TearDown() resets the
    // folder in either case.
    engine::Files::SetAssetsFolder(std::filesystem::path(MORAVEL_TEST_SOURCE_DIR) / "assets");
    for (const char* code : {"it", "en"}) {
        std::string name = "recipes_";
        name += code;
        auto text = engine::Resources::LoadText(name);
        ASSERT_TRUE(text) << code;
        RecipeHandler::Recipes r;
        std::string error;
        ASSERT_TRUE(RecipeHandler::ParseRecipes(*text, r, error)) << error;
        EXPECT_GE(r.recipes.size(), 3u);
        // Picture() must find an image for each recipe in the file, so a misspelt picture name
        // fails here and the message gives that name.
        for (auto& recipe : r.recipes) EXPECT_NE(recipe.Picture(), nullptr) << recipe.pictureName;
    }
}

// The height is 2362.5 scaled by the screen's ratio over 16:9. For 1080x1920 the factor is 1 and
// the height stays 2362.5; for 1536x2048 it is 0.75, giving 1771.875; for 1080x2340 it is 1.21875,
// giving 2879.3, less 90, so 2789.3. Among these rows the 90 comes off only on the screen taller
// than 16:9.
TEST(RecipeScrollSize, HeightFollowsTheScreenRatio) {
    struct Case {
        int w, h;
        float height;
    } cases[] = {{1080, 1920, 2362.5f},
                 {1080, 2340, 2362.5f * 1.21875f - 90.0f},
                 {1536, 2048, (2048.0f / 1536.0f) / 1.7777778f * 2362.5f}};
    for (auto& c : cases)
        EXPECT_NEAR(RecipeElementScrollSize::HeightFor(c.w, c.h), c.height, 0.01f)
            << c.w << "x" << c.h;

    engine::Engine e;
    // The screen is set before the first frame, in which the component sets its height. The height
    // of 10 from the scene is replaced and the width of 700 must stay.
    ASSERT_TRUE(engine::Device::LoadFromText(R"({"screen": {"width": 1080, "height": 2340}})"));
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [ {"name": "Scroll", "components": [
        {"type": "UI.RectTransform", "fields": {"sizeDelta": [700, 10]}}, {"type": "RecipeElementScrollSize"} ]} ]})"));
    e.Step();
    auto* rt = e.FindObject("Scroll")->GetComponent<engine::RectTransform>();
    EXPECT_NEAR(rt->sizeDelta.y, 2362.5f * 1.21875f - 90.0f, 0.01f);
    EXPECT_FLOAT_EQ(rt->sizeDelta.x, 700);

    engine::ScopedLogCapture log;
    // Without a rectangle transform there is nothing to resize, so the component reports the
    // object by name and the frame goes on.
    engine::Engine bare;
    ASSERT_TRUE(bare.LoadSceneFromText("S", R"({"objects": [ {"name": "Scroll", "components": [
        {"type": "RecipeElementScrollSize"} ]} ]})"));
    bare.Step();
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                              "RecipeElementScrollSize on Scroll has no rectangle transform"));
    // There is no fixture here to restore the screen size, so the test does it.
    engine::Device::Reset();
}

}  // namespace
