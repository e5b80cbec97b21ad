#pragma once
// Flags the update check hands to the menus for the rest of the run; none of
// them is stored.
#include <string>

class StaticData {
public:
    static bool newUpdate;
    static std::string showTutorial;
    static std::string cameraPermissionTutorial;
    // Empty until the update check (or KelmoAPI's start) fills it; read it
    // through StoreLink().
    static std::string linkStore;

    // The store page the menus open: linkStore, or the deployment's store
    // page while nothing has filled it (a menu running without KelmoAPI).
    static std::string StoreLink();
};
