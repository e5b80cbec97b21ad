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
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = quoted + " could not be opened to claim it: " + Files::ErrorText(errno);
        return nullptr;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int why = errno;
        struct stat st {};
        const pid_t holder = why == EWOULDBLOCK && ::fstat(fd, &st) == 0 ? LockHolder(st) : 0;
        ::close(fd);
        if (why != EWOULDBLOCK)
            error = quoted + " could not be claimed: " + Files::ErrorText(why);
        else if (holder > 0)
            error = quoted + " is in use by process " + std::to_string(holder);
        else
            error = quoted + " is in use by another process";
        return nullptr;
    }
    return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() {
    ::close(m_Fd);
}

}  // namespace engine
