#include "engine/platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/core/Log.h"
#include "engine/platform/Files.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// The process holding a whole-file lock on the file `st` describes, from the
// system's list of locks ("1: FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF");
// 0 when it is not listed.
pid_t LockHolder(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, id;
        long pid = 0;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") fields >> kind;  // a process waiting for the lock
        if (!(fields >> mode >> access >> pid >> id) || kind != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev))
            return static_cast<pid_t>(pid);
    }
    return 0;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Acquire(const fs::path& folder, std::string& error) {
    const std::string quoted = "\"" + folder.string() + "\"";
    // The folder itself is locked, not a file in it: that needs no write to
    // the disk, so a read-only or full folder is claimed just the same.
    // A folder that cannot be claimed (a file system without locks, a folder
    // this user may enter but not list) is still used, as before claims
    // existed: refusing would stop a lone app that loses nothing.
    const auto unclaimed = [&](int why) {
        Log::Warning(quoted + " could not be claimed for this app (" + Files::ErrorText(why) +
                     "): another app started on it would not be noticed");
        return std::unique_ptr<FolderLock>(new FolderLock(-1));
    };
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unclaimed(errno);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int why = errno;
        if (why != EWOULDBLOCK) {
            ::close(fd);
            return unclaimed(why);
        }
        struct stat st {};
        const pid_t holder = ::fstat(fd, &st) == 0 ? LockHolder(st) : 0;
        ::close(fd);
        if (holder > 0)
            error = quoted + " is in use by process " + std::to_string(holder);
        else
            error = quoted + " is in use by another process";
        return nullptr;
    }
    return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() {
    if (m_Fd >= 0) ::close(m_Fd);
}

}  // namespace engine
