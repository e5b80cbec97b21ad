#include "backend/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "backend/Text.h"

namespace backend {
namespace {

std::atomic<int> g_Threshold{static_cast<int>(LogLevel::Info)};
std::mutex g_Mutex;

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    return "info";
}

}  // namespace

void SetLogThreshold(LogLevel level) {
    g_Threshold = static_cast<int>(level);
}

bool LogEnabled(LogLevel level) {
    return static_cast<int>(level) >= g_Threshold.load();
}

void Log(LogLevel level, std::string_view text) {
    if (!LogEnabled(level)) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line;
    line.reserve(text.size() + 48);
    line.append(stamp).append(" ").append(LevelName(level)).append(" ");
    // Texts may carry what a client sent; a line break in them must not
    // start a line of its own, and a byte that is not UTF-8 must not make
    // grep take the whole log for binary.
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0 || (static_cast<unsigned char>(c) < 0x20 && c != '\t')) {
            static const char* const kHex = "0123456789abcdef";
            line.append("\\x").push_back(kHex[(c >> 4) & 0x0f]);
            line.push_back(kHex[c & 0x0f]);
            ++i;
        } else {
            line.append(text.substr(i, length));
            i += length;
        }
    }
    line.push_back('\n');
    std::lock_guard lock(g_Mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace backend
