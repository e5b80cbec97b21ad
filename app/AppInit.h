#pragma once
// The start-up singleton: survives scene loads, loads the app data asset,
// logs the version, sets the frame rate and offers scene loading to controls.
#include <memory>
#include <string>

#include "app/MoravelAppData.h"
#include "basic/ICustomInitEvent.h"
#include "basic/SingletonComponent.h"
#include "engine/core/EventHook.h"

class AppInit : public Kelmo::Basic::SingletonComponent<AppInit>,
                public Kelmo::Basic::ICustomInitEvent {
public:
    std::shared_ptr<MoravelAppData> m_MoravelAppData;
    engine::EventHook onPlatformSetted;
    bool m_isTablet = true;

    // Needs a live AppInit (none otherwise).
    static std::shared_ptr<MoravelAppData> MoravelAppDataAsset();
    bool isTablet() const { return m_isTablet; }
    void InitPlatform() { onPlatformSetted.Invoke(); }
    void AppLoadScene(const std::string& name) { LoadScene(name); }
    static void LoadScene(const std::string& name);
    void Init() override {}
    void SetToUpdate(bool) {}

protected:
    // Replaces the singleton's creation hook: AppInit never removes duplicates.
    void Awake() override;
    void Start() override;
};
