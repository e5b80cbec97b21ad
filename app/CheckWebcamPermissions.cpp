#include "app/CheckWebcamPermissions.h"

#include "app/StaticData.h"
#include "engine/camera/WebCamTexture.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/StoredSettings.h"

void CheckWebcamPermissions::Start() {
    if (engine::StoredSettings::GetString(StaticData::cameraPermissionTutorial, "0") != "0")
        ActiveWebcam();
}

void CheckWebcamPermissions::ActiveWebcam() {
    if (!cameraActived) cameraActived = true;
}

void CheckWebcamPermissions::OnDestroy() {
    // A camera texture left running would keep the camera busy for the AR
    // framework of the next scene.
    if (webcamTexture && webcamTexture->IsPlaying()) webcamTexture->Stop();
}

MORAVEL_COMPONENT(CheckWebcamPermissions, "CheckWebcamPermissions", engine::Component) {
    t.Op("ActiveWebcam", &CheckWebcamPermissions::ActiveWebcam);
}
