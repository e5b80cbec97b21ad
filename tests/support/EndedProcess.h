#pragma once
// A process number that no running process has, for files named after the
// process that wrote them.
#include <sys/types.h>

#include <string>

#include "engine/platform/Files.h"

namespace testsupport {

// One above the largest number the system hands out.
inline pid_t EndedProcess() {
    long max = 4194304;
    if (auto text = engine::Files::ReadAll("/proc/sys/kernel/pid_max")) max = std::stol(*text);
    return static_cast<pid_t>(max + 1);
}

}  // namespace testsupport
