#pragma once
// The service's own log: one line per event on standard error. The service
// shares no code with the app, so it does not use the engine's log.
#include <string_view>

namespace backend {

enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

void Log(LogLevel level, std::string_view text);
inline void LogInfo(std::string_view text) {
    Log(LogLevel::Info, text);
}
inline void LogWarning(std::string_view text) {
    Log(LogLevel::Warning, text);
}
inline void LogError(std::string_view text) {
    Log(LogLevel::Error, text);
}

// Lines below this level are dropped (tests and benchmarks keep the log quiet).
void SetLogThreshold(LogLevel level);
bool LogEnabled(LogLevel level);

}  // namespace backend
