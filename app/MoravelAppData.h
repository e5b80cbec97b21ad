#pragma once
// The app's data asset: the version text of the build.
#include <memory>
#include <string>

class MoravelAppData {
public:
    std::string APP_VERSION = "0.0.1";
    // Loads the packaged asset of that name; none (and a logged error) when
    // it is missing or does not parse.
    static std::shared_ptr<MoravelAppData> Load(const std::string& name);
};
