#include "app/StaticData.h"

bool StaticData::newUpdate = false;
std::string StaticData::showTutorial = "tutorial";
std::string StaticData::cameraPermissionTutorial = "camera_permission";
std::string StaticData::linkStore;
