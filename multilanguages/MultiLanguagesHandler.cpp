/*
 * Picks a language file after a scene load, parses it and writes its entries into the labels and
 * images whose object names match. The scene callback and SetCustomLanguage both end in
 * SetLanguageData, which hands the parsed record to the two base-class methods. LoadData, run on
 * awake, supplies the configuration and device language it works from. The subscription to scene
 * loads lasts from OnEnable to OnDisable.
 */
#include "multilanguages/MultiLanguagesHandler.h"

#include <stdexcept>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/Scene.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"

namespace Multilanguages {

namespace {

// The search resumes where the erase happened, so "txt::txt::title" becomes "title". `what` must
// not be empty, since find would then match at the same place forever.
std::string RemoveAll(std::string text, const std::string& what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

// The table points into `list`, which must outlive it and stay unchanged while it is used.
std::map<std::string, const Element*> TableOf(const std::vector<Element>& list, const char* which) {
    std::map<std::string, const Element*> table;
    for (const Element& e : list)
        if (!table.emplace(e.m_id, &e).second)
            throw std::runtime_error(std::string("Duplicate id \"") + e.m_id + "\" in the " +
                                     which + " of the language file");
    return table;
}

template <class Label>
void ApplyTexts(const std::map<std::string, const Element*>& table, bool rich) {
    for (Label* label : engine::Engine::Get().FindObjectsOfTypeAll<Label>()) {
        // A search for Text may also return rich labels; this leaves them to the rich pass, so no
        // label is written by both.
        if ((dynamic_cast<engine::RichText*>(label) != nullptr) != rich) continue;
        auto it = table.find(RemoveAll(label->GetObject()->Name(), "txt::"));
        // A label whose name has no entry keeps the text it has.
        if (it != table.end()) label->text = it->second->m_value;
    }
}

}  // namespace

void MultiLanguagesBase::SetUITextExtended(const Language& ln) {
    auto table = TableOf(ln.languageBody.txt_values, "texts");
    ApplyTexts<engine::Text>(table, false);
    ApplyTexts<engine::RichText>(table, true);
}

void MultiLanguagesBase::SetUIImageExtended(const Language& ln) {
    auto table = TableOf(ln.languageBody.image_name_values, "pictures");
    for (engine::Image* image : engine::Engine::Get().FindObjectsOfTypeAll<engine::Image>()) {
        auto it = table.find(RemoveAll(image->GetObject()->Name(), "img::"));
        if (it != table.end()) image->sprite = engine::Texture::Load(it->second->m_value);
    }
}

void MultiLanguagesHandler::Awake() {
    engine::Engine::Get().DontDestroyOnLoad(GetObject());
    self = this;
    LoadData();
}

void MultiLanguagesHandler::OnEnable() {
    // A repeated enable must not subscribe twice, because only one token is kept for removal.
    if (m_Registered) return;
    m_SceneLoadedToken = engine::Engine::Get().sceneLoaded.Add(
        [this](engine::Scene* scene) { OnLevelFinishedLoading(scene); });
    m_Registered = true;
}

void MultiLanguagesHandler::OnDisable() {
    if (!m_Registered) return;
    // The engine may already be gone when this runs; the flag is cleared either way.
    if (engine::Engine* e = engine::Engine::TryGet()) e->sceneLoaded.Remove(m_SceneLoadedToken);
    m_Registered = false;
}

void MultiLanguagesHandler::LoadData() {
    languageConfig = MultiLanguageConfig::Load("MultiLanguageConfig");
    systemLanguage = engine::Application::SystemLanguage();
}

void MultiLanguagesHandler::OnLevelFinishedLoading(engine::Scene* scene) {
    engine::Log::Info("OnLevelFinishedLoading: " + (scene ? scene->Name() : std::string()));
    if (languageConfig && languageConfig->setOnAwake) SetLanguageData();
}

void MultiLanguagesHandler::SetCustomLanguage(engine::DeviceLanguage language) {
    systemLanguage = language;
    SetLanguageData();
}

void MultiLanguagesHandler::SetLanguageData() {
    // Covers a call made before LoadData: a new config has useDefaultLanguage on and Italian as
    // its default.
    if (!languageConfig) languageConfig = std::make_shared<MultiLanguageConfig>();
    currentlnID = LanguageCode(systemLanguage);
    // The file read and currentlnID can differ: on an English device with useDefaultLanguage on
    // and Italian as default, currentlnID is "en" while the file is "it".
    std::string code = languageConfig->useDefaultLanguage
                           ? LanguageCode(languageConfig->defalutLanguage)
                           : currentlnID;
    std::optional<std::string> text = engine::Resources::LoadText(code);
    // One retry with the default language's file; currentlnID follows it, so it then names the
    // language really asked for.
    if (!text) {
        code = LanguageCode(languageConfig->defalutLanguage);
        currentlnID = code;
        engine::Log::Warning("No System language found! Using default: " +
                             engine::DeviceLanguageName(languageConfig->defalutLanguage));
        text = engine::Resources::LoadText(code);
    }
    engine::Log::Info(code);
    // Listeners run before the file is parsed, so lnToUse still holds the previous language here,
    // and they are called even when no file was found.
    m_onLanguageLoaded.Invoke(code);
    if (!text) {
        engine::Log::Error("Language file not found: " + code);
        return;
    }
    std::string error;
    Language parsed;
    // Parsing into a local keeps lnToUse and the screen on the previous language when the file is
    // broken.
    if (!ParseLanguage(*text, parsed, error))
        throw std::runtime_error("Language file " + code + " is broken: " + error);
    lnToUse = std::move(parsed);
    // Texts go before pictures, so a duplicate picture id throws when the labels have already
    // changed.
    SetUITextExtended(lnToUse);
    SetUIImageExtended(lnToUse);
    if (!languageByID.empty()) return;
    for (const Element& e : lnToUse.languageBody.txt_values)
        languageByID.emplace(e.m_id, e.m_value);
}

std::string MultiLanguagesHandler::GetTextByID(const std::string& id) const {
    auto it = languageByID.find(id);
    if (it == languageByID.end())
        throw std::runtime_error("Text id \"" + id + "\" is not in the language table");
    return it->second;
}

}  // namespace Multilanguages

using namespace Multilanguages;

MORAVEL_COMPONENT(MultiLanguagesBase, "Multilanguages.MultiLanguagesBase", engine::Component) {}

MORAVEL_COMPONENT(MultiLanguagesHandler, "Multilanguages.MultiLanguagesHandler",
                  MultiLanguagesBase) {
    t.Field("m_onLanguageLoaded", &MultiLanguagesHandler::m_onLanguageLoaded);
    t.Op("SetLanguageData", &MultiLanguagesHandler::SetLanguageData);
    t.Op("SetCustomLanguage", &MultiLanguagesHandler::SetCustomLanguage);
}
