#pragma once
// What the runner needs to know of the app and the platform layer: setting
// up folders, settings and the device profile; script actions that reach
// app components (dialog, marker, back); whether app work (an upload) is
// still in flight at quit; the closing summary.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "tools/runner/Runner.h"

namespace engine {
class Engine;
}

namespace runner {

// What a run showed, for the demo's summary.
struct RunStats {
    std::vector<std::string> dialogsShown;     // "header: message"
    std::vector<std::string> dialogsAnswered;  // "OK" / "CANCEL"
    uint64_t bytesDownloaded = 0;  // the download manager's announced sizes, summed per run
    int filesDownloaded = 0;
    double downloadSeconds = 0;
};
RunStats& Stats();

bool ConfigurePlatform(const RunOptions& options, std::string& error);
// Makes, claims and opens the data and settings folders: only once nothing
// else can refuse the run, so a refused run leaves no folder behind.
bool OpenAppFolders(const RunOptions& options, std::string& error);
void AfterFrame(engine::Engine& engine);
// On a terminal, the content download is drawn as a progress bar there.
void SetProgressConsole(std::shared_ptr<engine::ConsoleSink> console);
bool AppWorkPending();
// Whether what the pending work carries was saved to disk as the app quit.
bool AppWorkSaved();
void Summarize(const RunOptions& options);

}  // namespace runner
