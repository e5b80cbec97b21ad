#pragma once
// Writes the language file's texts and pictures into every loaded scene,
// matching labels and images by the names of their objects, and keeps a
// table from id to text for code that needs a text by id.
#include <map>
#include <memory>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Event.h"
#include "engine/core/EventHook.h"
#include "engine/core/ObjectDB.h"
#include "multilanguages/Language.h"

namespace engine {
class Scene;
}

namespace Multilanguages {

class MultiLanguagesBase : public engine::Component {
public:
    std::map<std::string, std::string> languageByID;

    // Throw on a duplicate id in the list they apply (nothing of that list
    // is applied then).
    void SetUITextExtended(const Language& ln);
    void SetUIImageExtended(const Language& ln);
};

class OnLanguageLoaded : public engine::StringEventHook {};

class MultiLanguagesHandler : public MultiLanguagesBase {
public:
    static inline engine::Ref<MultiLanguagesHandler> self;
    static MultiLanguagesHandler* Self() { return self.Get(); }

    Language lnToUse;
    std::shared_ptr<MultiLanguageConfig> languageConfig;
    engine::DeviceLanguage systemLanguage = engine::DeviceLanguage::Unknown;
    std::string currentlnID;
    OnLanguageLoaded m_onLanguageLoaded;

    void LoadData();
    void SetLanguageData();
    void SetCustomLanguage(engine::DeviceLanguage language);
    // Throws when the id is not in the table.
    std::string GetTextByID(const std::string& id) const;
    void OnLevelFinishedLoading(engine::Scene* scene);

protected:
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;

private:
    engine::Event<engine::Scene*>::Token m_SceneLoadedToken = 0;
    bool m_Registered = false;
};

}  // namespace Multilanguages
