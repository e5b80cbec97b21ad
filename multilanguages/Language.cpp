#include "multilanguages/Language.h"

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/resources/Resources.h"

namespace Multilanguages {

namespace {

using json = nlohmann::ordered_json;

// Missing keys and nulls keep the default; a present key of the wrong type
// is a broken file.
template <class T>
void Take(const json& j, const char* key, T& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    out = it->get<T>();
}

void ReadElements(const json& j, const char* key, std::vector<Element>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_array()) throw std::runtime_error(std::string(key) + " is not a list");
    out.clear();
    for (const json& e : *it) {
        if (!e.is_object())
            throw std::runtime_error(std::string(key) + " holds an entry that is not an object");
        Element element;
        Take(e, "m_id", element.m_id);
        Take(e, "m_value", element.m_value);
        out.push_back(std::move(element));
    }
}

void ReadLanguage(const json& j, Language& out) {
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    Take(j, "name", out.name);
    auto body = j.find("languageBody");
    if (body == j.end() || body->is_null()) return;
    if (!body->is_object()) throw std::runtime_error("languageBody is not an object");
    ReadElements(*body, "txt_values", out.languageBody.txt_values);
    ReadElements(*body, "image_name_values", out.languageBody.image_name_values);
}

}  // namespace

Language MultiLanguageConfig::DemoLanguage() {
    return Language(
        "demo", BodyLanguage({Element("name", "Giulia"), Element("update", "AGGIORNAMENTO")}, {}));
}

std::string LanguageCode(engine::DeviceLanguage language) {
    return engine::DeviceLanguageCode(language);
}

bool ParseLanguage(const std::string& text, Language& out, std::string& error) {
    try {
        Language ln;
        ReadLanguage(json::parse(text), ln);
        out = std::move(ln);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool ParseConfig(const std::string& text, MultiLanguageConfig& out, std::string& error) {
    try {
        json j = json::parse(text);
        if (!j.is_object()) throw std::runtime_error("not a JSON object");
        MultiLanguageConfig c;
        Take(j, "setOnAwake", c.setOnAwake);
        Take(j, "useDefaultLanguage", c.useDefaultLanguage);
        int language = static_cast<int>(c.defalutLanguage);
        Take(j, "defalutLanguage", language);
        if (language < 0 || language >= engine::kDeviceLanguageCount)
            throw std::runtime_error("defalutLanguage " + std::to_string(language) +
                                     " is not a device language");
        c.defalutLanguage = static_cast<engine::DeviceLanguage>(language);
        Take(j, "m_jsonFileName", c.m_jsonFileName);
        if (auto it = j.find("m_demoLanguage"); it != j.end() && !it->is_null()) {
            Language demo;
            ReadLanguage(*it, demo);
            c.m_demoLanguage = std::move(demo);
        }
        out = std::move(c);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::shared_ptr<MultiLanguageConfig> MultiLanguageConfig::Load(const std::string& name) {
    auto config = std::make_shared<MultiLanguageConfig>();
    std::optional<std::string> text = engine::Resources::LoadText(name);
    if (!text) {
        engine::Log::Error("Language configuration " + name +
                           " not found; using the values of a new one");
        return config;
    }
    std::string error;
    if (!ParseConfig(*text, *config, error)) {
        engine::Log::Error("Language configuration " + name + " is broken (" + error +
                           "); using the values of a new one");
        *config = MultiLanguageConfig();
    }
    return config;
}

}  // namespace Multilanguages
