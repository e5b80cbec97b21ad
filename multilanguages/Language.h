#pragma once
// The records of a language file and the language configuration asset.
// A language file is the packaged text resource named by the language's
// two-letter code ("it", "en"); the configuration is the packaged data asset
// "MultiLanguageConfig".
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/DeviceLanguage.h"

namespace Multilanguages {

struct Element {
    std::string m_id;
    std::string m_value;
    Element() = default;
    Element(std::string id, std::string value) : m_id(std::move(id)), m_value(std::move(value)) {}
};

struct BodyLanguage {
    std::vector<Element> txt_values;
    std::vector<Element> image_name_values;
    BodyLanguage() = default;
    BodyLanguage(std::vector<Element> texts, std::vector<Element> images)
        : txt_values(std::move(texts)), image_name_values(std::move(images)) {}
};

struct Language {
    std::string name;
    BodyLanguage languageBody;
    Language() = default;
    Language(std::string n, BodyLanguage body)
        : name(std::move(n)), languageBody(std::move(body)) {}
};

struct MultiLanguageConfig {
    bool setOnAwake = true;
    bool useDefaultLanguage = true;
    engine::DeviceLanguage defalutLanguage = engine::DeviceLanguage::Italian;
    std::string m_jsonFileName = "demo";
    Language m_demoLanguage = DemoLanguage();

    const std::string& jsonFileName() const { return m_jsonFileName; }
    const Language& demoLanguage() const { return m_demoLanguage; }

    // The example a newly created asset carries; never used to pick texts.
    static Language DemoLanguage();
    // The packaged asset; a missing or broken asset is logged and gives the
    // values of a newly created one.
    static std::shared_ptr<MultiLanguageConfig> Load(
        const std::string& name = "MultiLanguageConfig");
};

// The app's language code of a device language (first two letters of its
// name, lower-cased), which is also the resource name of its file.
std::string LanguageCode(engine::DeviceLanguage language);

// Reads a language file's text; false and `error` set when it is not JSON of
// the right shape. Missing keys keep their defaults, unknown keys are ignored.
bool ParseLanguage(const std::string& text, Language& out, std::string& error);
bool ParseConfig(const std::string& text, MultiLanguageConfig& out, std::string& error);

}  // namespace Multilanguages
