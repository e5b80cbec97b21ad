#pragma once
// What the runner needs to know of the app and the platform layer: setting
// up folders, settings and the device profile; script actions that reach
// app components (dialog, marker, back); whether app work (an upload) is
// still in flight at quit; the closing summary.
#include <string>

#include "tools/runner/Runner.h"

namespace engine {
class Engine;
}

namespace runner {

bool ConfigurePlatform(const RunOptions& options, std::string& error);
void AfterFrame(engine::Engine& engine);
bool AppWorkPending();
void Summarize(const RunOptions& options);

}  // namespace runner
