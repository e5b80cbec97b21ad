#pragma once
// Flags the update check hands to the menus for the rest of the run; none of
// them is stored.
#include <string>

class StaticData {
public:
    static bool newUpdate;
    static std::string showTutorial;
    static std::string cameraPermissionTutorial;
    // Starts as the deployment's store page; the update check replaces it.
    static std::string linkStore;
};
