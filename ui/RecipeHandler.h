#pragma once
// The recipe book: the recipe file of a language ("recipes_<code>") fills a
// list from a template entry; an entry opens its recipe in the one detail
// panel.
#include <memory>
#include <string>
#include <vector>

#include "basic/SingletonComponent.h"
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class Object;
class RawImage;
class RectTransform;
class RichText;
class Texture;
}  // namespace engine

class RecipeHandler : public engine::Component {
public:
    struct MoravelRicetta {
        std::string pictureName;
        std::string title;
        std::string by;
        std::vector<std::string> ingredients;
        std::string preparations;
        // Loaded afresh at each read; none when there is no such picture.
        std::shared_ptr<engine::Texture> Picture() const;
    };
    struct Recipes {
        std::vector<MoravelRicetta> recipes;
    };

    Recipes m_moravelRecipes;
    engine::Ref<engine::Object> m_templateListElement;

    // Throws when the language has no recipe file.
    void LoadRecipes(const std::string& language);
    void FillList();

    static bool ParseRecipes(const std::string& text, Recipes& out, std::string& error);
};

using MoravelRicetta = RecipeHandler::MoravelRicetta;

class RecipeListElementUI : public engine::Component {
public:
    MoravelRicetta m_moravelRicetta;
    engine::Ref<engine::RawImage> m_image;
    engine::Ref<engine::RichText> m_title;
    engine::Ref<engine::RichText> m_chefname;

    void FillElement(const MoravelRicetta& r);
    void LoadRecipePanel();
};

class RecipePreparationsElementUI
    : public Kelmo::Basic::SingletonComponent<RecipePreparationsElementUI> {
public:
    engine::Ref<engine::RawImage> m_image;
    engine::Ref<engine::RichText> m_ricipeName;
    engine::Ref<engine::RichText> m_chefname;
    engine::Ref<engine::Object> m_ingredients;
    engine::Ref<engine::Object> m_ingredients_template;
    engine::Ref<engine::RichText> m_preparation;
    std::vector<engine::Ref<engine::Object>> m_created;

    void FillElement(const MoravelRicetta& r);
    void Init() override {}

protected:
    void Start() override;
};

// Sizes a recipe's scrolling area to the screen's proportions.
class RecipeElementScrollSize : public engine::Component {
public:
    engine::Ref<engine::RectTransform> m_notch;
    engine::Ref<engine::RectTransform> m_rectTransform;

    // The height for a screen of that size (portrait: height over width).
    static float HeightFor(int screenWidth, int screenHeight);

protected:
    void Awake() override;
    void Start() override;
};
