/*
 * Declares a menu component that holds the same set of panel and button references twice and
 * answers from one of them. The accessors go through Layout(), so the methods that open and close
 * panels name a panel without knowing which layout is in use. The two event hooks tell the scene
 * about those changes.
 */
#pragma once
// The main menu's panels in two layouts side by side (phone and tablet); every
// access picks the layout from the screen's shape at that moment.
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/Object.h"
#include "engine/ui/UI.h"

namespace engine {
// Describe takes it by reference only, so this declaration is enough and the header does without
// TypeBuilder.h.
template <class R>
class RecordFields;
}  // namespace engine

// The references of one layout. One may be empty: the accessor then returns null, and the caller
// has to check it.
struct PlatformUIGameboject {
    engine::Ref<engine::Object> p_update;
    engine::Ref<engine::Object> p_tutorial;
    engine::Ref<engine::Object> p_camera_popup;
    engine::Ref<engine::Object> p_help;
    engine::Ref<engine::Object> p_main;
    engine::Ref<engine::Button> p_buttonPlay;
    engine::Ref<engine::Button> p_buttonContinue;
    engine::Ref<engine::Button> p_buttonPlayVideo;
    engine::Ref<engine::Button> p_buttonContinueVideo;
    static void Describe(engine::RecordFields<PlatformUIGameboject>& r);
};

class MenuLogic : public engine::Component {
public:
    PlatformUIGameboject mobilePlatform;
    PlatformUIGameboject tabletPlatform;
    // Static, so the choice is shared by all instances and outlives the menu component that set
    // it.
    static inline int levelToLoad = 2;
    engine::EventHook onShowOver;
    engine::EventHook onHideOver;
    std::string URL_MARKER;
    std::string URL_PRIVACY;
    bool tutorialFirstTime = false;

    // "Update" would hide the engine's each-frame hook.
    engine::Object* UpdatePanel() const { return Layout().p_update.Get(); }
    // Don't keep the pointer for later: after a change of screen shape the next call may answer
    // from the other layout.
    engine::Object* Tutorial() const { return Layout().p_tutorial.Get(); }
    engine::Object* Camera_popup() const { return Layout().p_camera_popup.Get(); }
    engine::Object* Help() const { return Layout().p_help.Get(); }
    engine::Object* Main() const { return Layout().p_main.Get(); }
    engine::Button* ButtonPlay() const { return Layout().p_buttonPlay.Get(); }
    engine::Button* ButtonPlayVideo() const { return Layout().p_buttonPlayVideo.Get(); }
    engine::Button* ButtonContinue() const { return Layout().p_buttonContinue.Get(); }
    engine::Button* ButtonContinueVideo() const { return Layout().p_buttonContinueVideo.Get(); }
    bool IsTablet() const;

    void SetLevelToLoad(int lv);
    void ShowHelp();
    void CloseHelp();
    void CheckForFirstTutorial();
    void ShowCameraPermission();
    void CloseCameraPermission();
    void ClickPlay();
    void GotoStore();
    void CloseUpdate();
    void CloseTutorial();
    void ShowTutorial();
    void DownloadMarker() {}
    void ShowPrivacy() {}

protected:
    void Start() override;

private:
    // Returns a reference into this component, not a copy, so it is valid only as long as the
    // component lives.
    const PlatformUIGameboject& Layout() const {
        return IsTablet() ? tabletPlatform : mobilePlatform;
    }
};
