/*
 * Opens and closes the menu's panels and keeps in the stored settings which first-run screens were
 * already seen. Start picks the first panel; from there closing the camera popup leads on to the
 * tutorial, and closing a first tutorial presses the continue button. Panels and buttons are
 * fetched anew in each method, so the layout in force at that moment is the one changed. A panel
 * that is not set throws before the event that belongs to it is raised.
 */
#include "ui/MenuLogic.h"

#include <stdexcept>

#include "app/StaticData.h"
#include "basic/Utility.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"
#include "engine/platform/StoredSettings.h"
#include "engine/ui/UI.h"

namespace {

// The scene sets every panel of both layouts; a hole is a scene fault worth
// a clear message rather than a crash.
engine::Object& Need(engine::Object* o, const char* what) {
    if (!o)
        throw std::runtime_error(std::string("MenuLogic: the ") + what +
                                 " panel of this layout is not set");
    return *o;
}

void Press(engine::Button* b, const char* what) {
    if (!b)
        throw std::runtime_error(std::string("MenuLogic: the ") + what +
                                 " button of this layout is not set");
    b->onClick.Invoke();
}

// A panel that is not set counts as hidden here, where Need would throw.
bool Shown(engine::Object* o) {
    return o && o->ActiveInHierarchy();
}

}  // namespace

// Both layouts share this one field list, since mobilePlatform and tabletPlatform are of the same
// type.
void PlatformUIGameboject::Describe(engine::RecordFields<PlatformUIGameboject>& r) {
    r.Field("p_update", &PlatformUIGameboject::p_update);
    r.Field("p_tutorial", &PlatformUIGameboject::p_tutorial);
    r.Field("p_camera_popup", &PlatformUIGameboject::p_camera_popup);
    r.Field("p_help", &PlatformUIGameboject::p_help);
    r.Field("p_main", &PlatformUIGameboject::p_main);
    r.Field("p_buttonPlay", &PlatformUIGameboject::p_buttonPlay);
    r.Field("p_buttonContinue", &PlatformUIGameboject::p_buttonContinue);
    r.Field("p_buttonPlayVideo", &PlatformUIGameboject::p_buttonPlayVideo);
    r.Field("p_buttonContinueVideo", &PlatformUIGameboject::p_buttonContinueVideo);
}

bool MenuLogic::IsTablet() const {
    return Kelmo::Basic::Utility::IsTablet();
}

void MenuLogic::Start() {
    if (StaticData::newUpdate) {
        Need(UpdatePanel(), "update").SetActive(true);
        onShowOver.Invoke();
    }
    // Catches the update panel just opened above as well as a panel the scene already had active;
    // the main panel then waits, for instance until CloseUpdate.
    if (Shown(UpdatePanel()) || Shown(Tutorial())) return;
    Need(Main(), "main").SetActive(true);
    onHideOver.Invoke();
}

void MenuLogic::SetLevelToLoad(int lv) {
    levelToLoad = lv;
    engine::Log::Info("Level to load setted to: " + std::to_string(lv));
}

void MenuLogic::ShowHelp() {
    Need(Help(), "help").SetActive(true);
    onShowOver.Invoke();
}

void MenuLogic::CloseHelp() {
    Need(Help(), "help").SetActive(false);
    onHideOver.Invoke();
}

void MenuLogic::CheckForFirstTutorial() {
    // A key that was never stored reads as "0", which means not seen yet; any other text ends the
    // method here.
    if (engine::StoredSettings::GetString(StaticData::showTutorial, "0") != "0") return;
    // CloseTutorial reads this to tell a first run, which goes on to the continue button, from a
    // tutorial the user opened through ShowTutorial.
    tutorialFirstTime = true;
    Need(Tutorial(), "tutorial").SetActive(true);
    onShowOver.Invoke();
    // Stored last: if the panel is not set, Need throws first and the tutorial stays due.
    engine::StoredSettings::SetString(StaticData::showTutorial, "1");
}

void MenuLogic::ShowCameraPermission() {
    // Once the popup has been closed before, the continue button is pressed in its place, so its
    // click handlers decide what follows.
    if (engine::StoredSettings::GetString(StaticData::cameraPermissionTutorial, "0") != "0") {
        Press(ButtonContinue(), "continue");
        return;
    }
    Need(Camera_popup(), "camera popup").SetActive(true);
    onShowOver.Invoke();
}

void MenuLogic::CloseCameraPermission() {
    // The flag is written on closing, not on opening, so a popup that was never closed comes back
    // next time.
    engine::StoredSettings::SetString(StaticData::cameraPermissionTutorial, "1");
    Need(Camera_popup(), "camera popup").SetActive(false);
    onHideOver.Invoke();
    // Must follow onHideOver: a tutorial opened here raises onShowOver, and in the other order the
    // hide event would come last while the tutorial is open.
    CheckForFirstTutorial();
}

void MenuLogic::ClickPlay() {
    Press(ButtonPlay(), "play");
}

void MenuLogic::GotoStore() {
    engine::Application::OpenURL(StaticData::StoreLink());
}

void MenuLogic::CloseUpdate() {
    Need(UpdatePanel(), "update").SetActive(false);
    onHideOver.Invoke();
    // An open tutorial keeps its place, and the main panel is not activated beside it.
    if (Shown(Tutorial())) return;
    Need(Main(), "main").SetActive(true);
    onShowOver.Invoke();
}

// Raises the event without touching the panel's own active state, unlike the other close methods.
void MenuLogic::CloseTutorial() {
    onHideOver.Invoke();
    if (tutorialFirstTime) Press(ButtonContinue(), "continue");
}

void MenuLogic::ShowTutorial() {
    Need(Tutorial(), "tutorial").SetActive(true);
    onShowOver.Invoke();
}

// tutorialFirstTime and the static levelToLoad are run-time state and are not registered.
MORAVEL_COMPONENT(MenuLogic, "MenuLogic", engine::Component) {
    t.Field("mobilePlatform", &MenuLogic::mobilePlatform);
    t.Field("tabletPlatform", &MenuLogic::tabletPlatform);
    t.Field("onShowOver", &MenuLogic::onShowOver);
    t.Field("onHideOver", &MenuLogic::onHideOver);
    t.Field("URL_MARKER", &MenuLogic::URL_MARKER);
    t.Field("URL_PRIVACY", &MenuLogic::URL_PRIVACY);
    t.Op("SetLevelToLoad", &MenuLogic::SetLevelToLoad);
    t.Op("ShowHelp", &MenuLogic::ShowHelp);
    t.Op("CloseHelp", &MenuLogic::CloseHelp);
    t.Op("CheckForFirstTutorial", &MenuLogic::CheckForFirstTutorial);
    t.Op("ShowCameraPermission", &MenuLogic::ShowCameraPermission);
    t.Op("CloseCameraPermission", &MenuLogic::CloseCameraPermission);
    t.Op("ClickPlay", &MenuLogic::ClickPlay);
    t.Op("GotoStore", &MenuLogic::GotoStore);
    t.Op("CloseUpdate", &MenuLogic::CloseUpdate);
    t.Op("CloseTutorial", &MenuLogic::CloseTutorial);
    t.Op("ShowTutorial", &MenuLogic::ShowTutorial);
    t.Op("DownloadMarker", &MenuLogic::DownloadMarker);
    t.Op("ShowPrivacy", &MenuLogic::ShowPrivacy);
}
