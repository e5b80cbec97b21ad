/*
 * Turns JSON text into language and configuration records and maps a device language to the code
 * that names its file. Both parsers read into a temporary and move it out only on success, so a
 * failed parse leaves the caller's record as it was. Load builds on ParseConfig and hands back a
 * usable config even when the asset is missing or broken.
 */
#include "multilanguages/Language.h"

#include "engine/core/Log.h"
#include "engine/json/JsonRecord.h"
#include "engine/resources/Resources.h"

namespace Multilanguages {

MORAVEL_JSON_DEFINE(Element, m_id, m_value)
MORAVEL_JSON_DEFINE(BodyLanguage, txt_values, image_name_values)
MORAVEL_JSON_DEFINE(Language, name, languageBody)
MORAVEL_JSON_DEFINE(MultiLanguageConfig, setOnAwake, useDefaultLanguage, defalutLanguage,
                    m_jsonFileName, m_demoLanguage)

Language MultiLanguageConfig::DemoLanguage() {
    return Language(
        "demo", BodyLanguage({Element("name", "Giulia"), Element("update", "AGGIORNAMENTO")}, {}));
}

std::string LanguageCode(engine::DeviceLanguage language) {
    return engine::DeviceLanguageCode(language);
}

bool ParseLanguage(const std::string& text, Language& out, std::string& error) {
    auto read = engine::Json::Read<Language>(text);
    if (!read) {
        error = read.error;
        return false;
    }
    out = std::move(read.value);
    return true;
}

bool ParseConfig(const std::string& text, MultiLanguageConfig& out, std::string& error) {
    auto read = engine::Json::Read<MultiLanguageConfig>(text);
    if (!read) {
        error = read.error;
        return false;
    }
    // An enum can hold a number that none of its enumerators has, so the range is checked before
    // the value can reach LanguageCode. With a count of 40, for example, 39 passes while 40 and -1
    // are refused.
    int language = static_cast<int>(read.value.defalutLanguage);
    if (language < 0 || language >= engine::kDeviceLanguageCount) {
        error = "defalutLanguage " + std::to_string(language) + " is not a device language";
        return false;
    }
    out = std::move(read.value);
    return true;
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
