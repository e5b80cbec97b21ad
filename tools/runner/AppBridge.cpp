#include "tools/runner/AppBridge.h"

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "tools/runner/VisitorScript.h"

namespace runner {

bool ConfigurePlatform(const RunOptions& options, std::string& error) {
    (void)options;
    (void)error;
    return true;
}

void AfterFrame(engine::Engine&) {}

bool AppWorkPending() { return false; }

void Summarize(const RunOptions&) {}

}  // namespace runner
