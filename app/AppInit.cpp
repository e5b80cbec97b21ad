/*
 * Keeps the start-up object alive across scene loads and holds the app's data asset for static
 * access. Awake loads the asset, so callers of MoravelAppDataAsset get it only after that.
 */
#include "app/AppInit.h"

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

std::shared_ptr<MoravelAppData> AppInit::MoravelAppDataAsset() {
    AppInit* instance = Instance();
    // Only a missing instance throws here; an asset not yet loaded comes back as null.
    if (!instance) throw std::runtime_error("AppInit.MoravelAppData needs a live AppInit");
    return instance->m_MoravelAppData;
}

void AppInit::LoadScene(const std::string& name) {
    engine::Engine::Get().LoadScene(name);
}

void AppInit::Awake() {
    engine::Engine::Get().DontDestroyOnLoad(GetObject());
    m_MoravelAppData = MoravelAppData::Load("MoravelAppData");
    // Read back through the accessor, so a missing instance also stops start-up here.
    auto asset = MoravelAppDataAsset();
    if (!asset) throw std::runtime_error("the data asset MoravelAppData could not be loaded");
    engine::Log::Info("<color=green>MORAVEL App loaded: " + asset->APP_VERSION + " </color>");
}

void AppInit::Start() {
    engine::Engine::Get().SetTargetFrameRate(300);
}

MORAVEL_COMPONENT(AppInit, "AppInit", engine::Component) {
    KELMO_SINGLETON_FIELDS(AppInit);
    t.Field("onPlatformSetted", &AppInit::onPlatformSetted);
    t.Field("m_isTablet", &AppInit::m_isTablet);
    t.Op("InitPlatform", &AppInit::InitPlatform);
    t.Op("AppLoadScene", &AppInit::AppLoadScene);
    t.Op("SetToUpdate", &AppInit::SetToUpdate);
}
