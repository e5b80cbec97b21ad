#pragma once
// One published version of an app, as the update check receives it.
#include <string>
#include <vector>

#include "api/VersionNumber.h"

namespace Kelmo::API {

class ApplicationDatabaseConfig {
public:
    std::string UUID;
    std::string bundleID;
    int major = 0;
    int minor = 0;
    int review = 0;
    std::string platform;
    int flag = 0;
    std::string updateUrl;

    VersionNumber version() const { return VersionNumber(major, minor, review); }
};

class AppVersionHistory {
public:
    std::vector<ApplicationDatabaseConfig> collection;

    // Reads the "collection" wrapping of a version array; false (with the
    // reader's error) when the text is not an array of version records.
    static bool Read(const std::string& arrayText, AppVersionHistory& out, std::string& error);
};

}  // namespace Kelmo::API
