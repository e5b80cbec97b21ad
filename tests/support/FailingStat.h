// Makes stat() of one chosen path fail with EIO while opening and reading it
// still work, as on a disk that fails some requests only. It replaces the C
// library's stat for the whole test program, so include it from one source
// file of a test program only; every other path goes to the real call.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace testsupport {

inline std::atomic<const std::string*> g_FailingStatPath{nullptr};

// While alive, stat() of `path` fails with EIO.
class FailingStat {
public:
    explicit FailingStat(const std::filesystem::path& path) : m_Path(path.string()) {
        g_FailingStatPath.store(&m_Path);
    }
    ~FailingStat() { g_FailingStatPath.store(nullptr); }
    FailingStat(const FailingStat&) = delete;
    FailingStat& operator=(const FailingStat&) = delete;

private:
    std::string m_Path;
};

}  // namespace testsupport

extern "C" int stat(const char* path, struct stat* buf) noexcept {
    using Real = int (*)(const char*, struct stat*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "stat"));
    const std::string* failing = testsupport::g_FailingStatPath.load();
    if (failing && *failing == path) {
        errno = EIO;
        return -1;
    }
    return real(path, buf);
}
