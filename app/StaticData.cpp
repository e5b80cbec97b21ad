/*
 * Gives the shared flags their starting values and picks the store link, asking the deployment
 * settings only while linkStore is empty.
 */
#include "app/StaticData.h"

#include "engine/platform/DeploySettings.h"

bool StaticData::newUpdate = false;
std::string StaticData::showTutorial = "tutorial";
std::string StaticData::cameraPermissionTutorial = "camera_permission";
std::string StaticData::linkStore;

std::string StaticData::StoreLink() {
    return linkStore.empty() ? engine::DeploySettings::Get("linkStore", "") : linkStore;
}
