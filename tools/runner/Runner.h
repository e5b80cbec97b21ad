#pragma once
#include <map>
#include <string>
#include <vector>

namespace runner {

struct RunOptions {
    std::string assets;
    std::string dataDir;
    std::string settingsDir;
    std::string backend;
    std::vector<std::string> settings;  // NAME=VALUE
    std::string scene;
    std::string device;
    std::string script;
    bool fast = false;
    double seconds = 0;  // 0: no limit
    long frames = 0;     // 0: no limit
    std::string logFile;
    bool demo = false;
};

// Plays the app from the first scene of the build list; returns the exit
// status (non-zero when the app could not start or an expectation failed).
int Run(const RunOptions& options);

}  // namespace runner
