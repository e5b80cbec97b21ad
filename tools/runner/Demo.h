#pragma once
#include "tools/runner/Runner.h"

namespace runner {

// Brings up the reference backend on loopback over HTTPS with demo content,
// points the app at it and plays the demo visitor script; prints a summary.
int Demo(RunOptions options);

}  // namespace runner
