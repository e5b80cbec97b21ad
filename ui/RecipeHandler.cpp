/*
 * Reads one language's recipes from a JSON text and shows them as a list and as a detail view.
 * LoadRecipes parses and stores them, then FillList clones a template entry for each and gives it
 * its own copy of the recipe. RecipeListElementUI hands that copy to the single detail panel,
 * which clones one line per ingredient and remembers the clones so that the next recipe can remove
 * them. Missing labels are logged and skipped, while a missing template throws when it is needed.
 * RecipeElementScrollSize works apart from this and derives a height from the screen's ratio.
 */
#include "ui/RecipeHandler.h"

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/json/JsonRecord.h"
#include "engine/platform/Device.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"

namespace {

// A recipe view whose scene left a label or picture unset shows the recipe
// without it; said once, where the view is first set up.
void ReportUnset(const engine::Component& view,
                 std::initializer_list<std::pair<bool, const char*>> fields) {
    // This only logs, so the fill methods still have to test each reference before use.
    for (auto [set, field] : fields)
        if (!set)
            engine::Log::Error(view.TypeName() + " on " + view.GetObject()->Name() + ": " + field +
                               " is not set; recipes show without it");
}

}  // namespace

std::shared_ptr<engine::Texture> RecipeHandler::MoravelRicetta::Picture() const {
    return engine::Texture::Load(pictureName);
}

MORAVEL_JSON_DEFINE(RecipeHandler::MoravelRicetta, pictureName, title, by, ingredients,
                    preparations)
MORAVEL_JSON_DEFINE(RecipeHandler::Recipes, recipes)

bool RecipeHandler::ParseRecipes(const std::string& text, Recipes& out, std::string& error) {
    // Reads into a result of its own, so a failed parse leaves out as it was and sets only error.
    auto read = engine::Json::Read<Recipes>(text);
    if (!read) {
        error = read.error;
        return false;
    }
    out = std::move(read.value);
    return true;
}

// The language "it" gives the name "recipes_it". Parsing goes into a local, so a missing or broken
// file throws while the recipes loaded before are still in place.
void RecipeHandler::LoadRecipes(const std::string& language) {
    std::string name = "recipes_" + language;
    engine::Log::Info("Load ln: " + name);
    std::optional<std::string> text = engine::Resources::LoadText(name);
    if (!text) throw std::runtime_error("Recipe file " + name + " not found");
    Recipes parsed;
    std::string error;
    if (!ParseRecipes(*text, parsed, error))
        throw std::runtime_error("Recipe file " + name + " is broken: " + error);
    // Has to come before FillList, which reads m_moravelRecipes.
    m_moravelRecipes = std::move(parsed);
    FillList();
}

// The template is checked before the first clone, so a bad one throws without leaving a half-built
// list.
void RecipeHandler::FillList() {
    engine::Object* templ = m_templateListElement.Get();
    if (!templ)
        throw std::runtime_error("RecipeHandler on " + GetObject()->Name() +
                                 " has no list entry template");
    const auto* shown = templ->GetComponent<RecipeListElementUI>();
    if (!shown)
        throw std::runtime_error("RecipeHandler on " + GetObject()->Name() + ": the list entry " +
                                 templ->Name() + " has no RecipeListElementUI to show a recipe");
    // Every entry is a copy of the template: its holes are said once per list.
    ReportUnset(*shown, {{bool(shown->m_image), "m_image"},
                         {bool(shown->m_title), "m_title"},
                         {bool(shown->m_chefname), "m_chefname"}});
    for (const MoravelRicetta& recipe : m_moravelRecipes.recipes) {
        // The clone goes under the template's own parent, so entries line up beside the template.
        engine::Object* entry = engine::Engine::Get().Instantiate(templ, templ->Parent());
        // Lets the template itself stay switched off in the scene while its copies show.
        entry->SetActive(true);
        if (auto* ui = entry->GetComponent<RecipeListElementUI>()) ui->FillElement(recipe);
    }
}

// Keeps the whole recipe, though only picture, title and name show here: LoadRecipePanel later
// needs the ingredients and preparations too.
void RecipeListElementUI::FillElement(const MoravelRicetta& r) {
    m_moravelRicetta = r;
    if (auto* image = m_image.Get()) image->texture = r.Picture();
    if (auto* title = m_title.Get()) title->text = r.title;
    if (auto* chef = m_chefname.Get()) chef->text = r.by;
}

// The panel is looked up at each click, so none has to exist while the list is being filled.
void RecipeListElementUI::LoadRecipePanel() {
    RecipePreparationsElementUI* panel = RecipePreparationsElementUI::Instance();
    if (!panel)
        throw std::runtime_error("No active recipe detail panel to show \"" +
                                 m_moravelRicetta.title + "\"");
    panel->FillElement(m_moravelRicetta);
}

void RecipePreparationsElementUI::FillElement(const MoravelRicetta& r) {
    // Removes the lines of the recipe shown before; otherwise its ingredients would stay above the
    // new ones. References whose object is already gone are skipped.
    for (auto& o : m_created)
        if (engine::Object* live = o.Get()) engine::Engine::Get().Destroy(live);
    m_created.clear();
    if (auto* image = m_image.Get()) image->texture = r.Picture();
    if (auto* name = m_ricipeName.Get()) name->text = r.title;
    if (auto* chef = m_chefname.Get()) chef->text = r.by;
    if (auto* prep = m_preparation.Get()) prep->text = r.preparations;
    engine::Object* section = m_ingredients.Get();
    // A recipe without ingredients hides the whole section and returns before the template check,
    // so a missing template is no error for it.
    if (r.ingredients.empty()) {
        if (section) section->SetActive(false);
        return;
    }
    // An earlier recipe without ingredients may have switched the section off.
    if (section) section->SetActive(true);
    engine::Object* templ = m_ingredients_template.Get();
    if (!templ) throw std::runtime_error("The recipe detail panel has no ingredient line template");
    for (const std::string& line : r.ingredients) {
        engine::Object* copy = engine::Engine::Get().Instantiate(templ, templ->Parent());
        // Recorded at once, so the next FillElement finds this line even if a later step of the
        // loop throws.
        m_created.emplace_back(copy);
        copy->SetActive(true);
        if (auto* label = copy->GetComponentInChildren<engine::RichText>(true)) label->text = line;
    }
}

// A missing line template is not reported here; FillElement throws for it as soon as a recipe has
// ingredients.
void RecipePreparationsElementUI::Start() {
    ReportUnset(*this, {{bool(m_image), "m_image"},
                        {bool(m_ricipeName), "m_ricipeName"},
                        {bool(m_chefname), "m_chefname"},
                        {bool(m_ingredients), "m_ingredients"},
                        {bool(m_preparation), "m_preparation"}});
    engine::Object* line = m_ingredients_template.Get();
    if (line && !line->GetComponentInChildren<engine::RichText>(true))
        engine::Log::Error(TypeName() + " on " + GetObject()->Name() + ": the ingredient line " +
                           line->Name() +
                           " has no rich text label; ingredients show as empty lines");
}

// Scales 2362.5 by how the ratio compares with 16:9. A 1080x1920 screen gives 2362.5; 1080x2340
// has ratio 2.167, which gives about 2879.3 and, less 90, about 2789.3. The width must not be 0.
float RecipeElementScrollSize::HeightFor(int screenWidth, int screenHeight) {
    // Cast before dividing: as integers 1920 / 1080 would be 1.
    float r = static_cast<float>(screenHeight) / static_cast<float>(screenWidth);
    float h = r / 1.7777778f * 2362.5f;
    // This makes a step, not a slope: at ratio 1.9 the height is about 2524.9, and just above it
    // about 2434.9.
    if (r > 1.9f) h -= 90.0f;
    return h;
}

// Start depends on the reference found here and leaves the size alone when there is none.
void RecipeElementScrollSize::Awake() {
    m_rectTransform = GetComponent<engine::RectTransform>();
    if (!m_rectTransform)
        engine::Log::Error("RecipeElementScrollSize on " + GetObject()->Name() +
                           " has no rectangle transform; the scrolling area keeps its height");
}

// The screen is measured once, so a later change of its size is not followed. Only the height is
// set; the width keeps its value.
void RecipeElementScrollSize::Start() {
    int w = engine::Screen::Width();
    int h = engine::Screen::Height();
    float r = static_cast<float>(h) / static_cast<float>(w);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(r));
    engine::Log::Info(text);
    if (auto* rt = m_rectTransform.Get()) rt->sizeDelta.y = HeightFor(w, h);
}

MORAVEL_COMPONENT(RecipeHandler, "RecipeHandler", engine::Component) {
    t.Field("m_templateListElement", &RecipeHandler::m_templateListElement);
    t.Op("LoadRecipes", &RecipeHandler::LoadRecipes);
    t.Op("FillList", &RecipeHandler::FillList);
}

// m_moravelRicetta is not registered, as FillElement supplies it at run time.
MORAVEL_COMPONENT(RecipeListElementUI, "RecipeListElementUI", engine::Component) {
    t.Field("m_image", &RecipeListElementUI::m_image);
    t.Field("m_title", &RecipeListElementUI::m_title);
    t.Field("m_chefname", &RecipeListElementUI::m_chefname);
    t.Op("LoadRecipePanel", &RecipeListElementUI::LoadRecipePanel);
}

// m_created is left out because it only tracks the clones of the recipe now shown.
MORAVEL_COMPONENT(RecipePreparationsElementUI, "RecipePreparationsElementUI", engine::Component) {
    KELMO_SINGLETON_FIELDS(RecipePreparationsElementUI);
    t.Field("m_image", &RecipePreparationsElementUI::m_image);
    t.Field("m_ricipeName", &RecipePreparationsElementUI::m_ricipeName);
    t.Field("m_chefname", &RecipePreparationsElementUI::m_chefname);
    t.Field("m_ingredients", &RecipePreparationsElementUI::m_ingredients);
    t.Field("m_ingredients_template", &RecipePreparationsElementUI::m_ingredients_template);
    t.Field("m_preparation", &RecipePreparationsElementUI::m_preparation);
}

MORAVEL_COMPONENT(RecipeElementScrollSize, "RecipeElementScrollSize", engine::Component) {
    t.Field("m_notch", &RecipeElementScrollSize::m_notch);
}
