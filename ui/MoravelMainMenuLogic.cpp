/*
 * Decides what the play button's road shows next, from two stored integers. CheckFirstPlay runs
 * the checks in order; one that is still due raises its event and ends the walk, so the method has
 * to be called again after that screen. SetCameraPermission and LoadScene store the integers that
 * let later walks pass. The remaining methods raise a screen directly or open a link.
 */
#include "ui/MoravelMainMenuLogic.h"

#include "app/StaticData.h"
#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/StoredSettings.h"
#include "multilanguages/MultiLanguagesHandler.h"

MoravelMainMenuLogic::MoravelMainMenuLogic()
    : m_url_privacy(engine::DeploySettings::Get("url_privacy")),
      m_url_markerprova(engine::DeploySettings::Get("url_markerprova")) {}

void MoravelMainMenuLogic::Start() {
    // Replaces the address from the deployment settings with the one from the language texts.
    // Without a handler the earlier value stays. The text is read once, so a later language change
    // does not reach it here.
    if (auto* handler = Multilanguages::MultiLanguagesHandler::Self())
        m_url_privacy = handler->GetTextByID("link_privacy");
    if (StaticData::newUpdate) onNewUpdate.Invoke();
}

bool MoravelMainMenuLogic::m_CameraCheck() {
    // A missing key reads as 0, so the step counts as due on a first run; any nonzero value
    // passes.
    if (engine::StoredSettings::GetInt(kCameraPermissionKey, 0) != 0) return true;
    onShowCamera.Invoke();
    return false;
}

bool MoravelMainMenuLogic::m_TutorialCheck() {
    if (engine::StoredSettings::GetInt(kTutorialCheckKey, 0) != 0) return true;
    onShowTutorial.Invoke();
    return false;
}

// With both flags 0 this raises onShowCamera and stops; with only the camera flag set it raises
// onShowTutorial and stops; with both set it loads the scene.
void MoravelMainMenuLogic::CheckFirstPlay() {
    if (!m_CameraCheck()) return;
    if (!m_TutorialCheck()) return;
    LoadScene();
}

// The answer is dropped on purpose: the call is made for the event it may raise, and the tutorial
// step is not looked at.
void MoravelMainMenuLogic::CheckCameraPermission() {
    m_CameraCheck();
}

// Raises the screen whatever the stored flag says, unlike CheckCameraPermission.
void MoravelMainMenuLogic::ShowCameraPermission() {
    onShowCamera.Invoke();
}

void MoravelMainMenuLogic::ShowTutorial() {
    onShowTutorial.Invoke();
}

// Goes straight on to the tutorial screen if that is still due. If it is not, only the flag is
// stored and no scene is loaded.
void MoravelMainMenuLogic::SetCameraPermission() {
    m_TutorialCheck();
    engine::StoredSettings::SetInt(kCameraPermissionKey, 1);
}

void MoravelMainMenuLogic::LoadScene() {
    engine::Engine::Get().LoadScene(sceneName);
    // The tutorial counts as done once the scene has been requested; no other method of this class
    // writes this key.
    engine::StoredSettings::SetInt(kTutorialCheckKey, 1);
}

void MoravelMainMenuLogic::OpenMarkerDiProva() {
    engine::Application::OpenURL(m_url_markerprova);
}

void MoravelMainMenuLogic::OpenStorelink() {
    engine::Application::OpenURL(StaticData::StoreLink());
}

void MoravelMainMenuLogic::OpenPrivacy() {
    engine::Application::OpenURL(m_url_privacy);
}

MORAVEL_COMPONENT(MoravelMainMenuLogic, "MoravelMainMenuLogic", engine::Component) {
    t.Field("m_url_privacy", &MoravelMainMenuLogic::m_url_privacy);
    t.Field("m_url_markerprova", &MoravelMainMenuLogic::m_url_markerprova);
    t.Field("showTutoral", &MoravelMainMenuLogic::showTutoral);
    t.Field("onShowTutorial", &MoravelMainMenuLogic::onShowTutorial);
    t.Field("onShowCamera", &MoravelMainMenuLogic::onShowCamera);
    t.Field("onNewUpdate", &MoravelMainMenuLogic::onNewUpdate);
    t.Field("sceneName", &MoravelMainMenuLogic::sceneName);
    t.Op("CheckFirstPlay", &MoravelMainMenuLogic::CheckFirstPlay);
    t.Op("CheckCameraPermission", &MoravelMainMenuLogic::CheckCameraPermission);
    t.Op("ShowCameraPermission", &MoravelMainMenuLogic::ShowCameraPermission);
    t.Op("ShowTutorial", &MoravelMainMenuLogic::ShowTutorial);
    t.Op("SetCameraPermission", &MoravelMainMenuLogic::SetCameraPermission);
    t.Op("LoadScene", &MoravelMainMenuLogic::LoadScene);
    t.Op("OpenMarkerDiProva", &MoravelMainMenuLogic::OpenMarkerDiProva);
    t.Op("OpenStorelink", &MoravelMainMenuLogic::OpenStorelink);
    t.Op("OpenPrivacy", &MoravelMainMenuLogic::OpenPrivacy);
}
