/*
 * Writes files and creates folders so that they outlast a power cut, and locks a folder between
 * processes. Contents are synced first, then the folder that holds the name. Failed steps throw,
 * except that a folder which cannot be locked only causes a warning.
 */
#include "backend/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/Log.h"
#include "backend/Text.h"

namespace backend {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
    throw std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("open the folder", folder);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) Fail("sync the folder", folder);
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         bool privateFile) {
    // Being in the same folder keeps the rename within one file system, which it needs to replace
    // the target in one step.
    const std::filesystem::path temp =
        path.parent_path() / ("." + path.filename().string() + "." + RandomUuid() + ".tmp");
    // O_EXCL refuses a name already in use, and with the mode given here a private file is closed
    // to other users even while it is being written.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFile ? 0600 : 0644);
    if (fd < 0) Fail("create", temp);
    std::size_t written = 0;
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next call sends 6 from
    // offset 4.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close and unlink can change errno, which Fail reads for its message.
            const int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = saved;
            Fail("write", temp);
        }
        written += static_cast<std::size_t>(n);
    }
    // Closed whether or not the sync worked, so a failing disk leaks no descriptor.
    const int syncError = ::fsync(fd) == 0 ? 0 : errno;
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    if (syncError != 0 || closeError != 0) {
        ::unlink(temp.c_str());
        errno = syncError != 0 ? syncError : closeError;
        Fail("finish writing", temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        Fail("rename a temporary file to", path);
    }
    // A bare file name has an empty parent, so "." stands for it. If this throws, the new file is
    // already in place.
    SyncFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

void SyncFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", path);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) Fail("sync", path);
    SyncFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

void CreateFolders(const std::filesystem::path& folder) {
    // Noted before creation, since afterwards they exist. For a/b/c with only a present this
    // collects a/b/c and a/b, whose parents a/b and a are then synced.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = folder; !p.empty(); p = p.parent_path()) {
        if (std::filesystem::exists(p, ec) || ec) break;
        missing.push_back(p);
        // The root is its own parent, so the walk would not end there.
        if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    for (const auto& made : missing)
        SyncFolder(made.parent_path().empty() ? std::filesystem::path(".") : made.parent_path());
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
    CreateFolders(folder);
    // A folder that cannot be locked at all (a file system without locks) is
    // used as before locks existed: a lone command loses nothing by it.
    const auto unlocked = [&](const char* step) {
        LogWarning(std::string("cannot ") + step + " " + folder.string() + " (" +
                   std::strerror(errno) +
                   "): another command on it at the same time would not "
                   "be waited for");
    };
    m_Fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_Fd < 0) {
        unlocked("open to lock");
        return;
    }
    // Without LOCK_NB this waits for the holder; a signal only interrupts the wait, which then
    // starts again.
    while (::flock(m_Fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        unlocked("lock");
        ::close(m_Fd);
        m_Fd = -1;
        return;
    }
}

FolderLock::~FolderLock() {
    // Closing drops the lock; -1 means none was taken.
    if (m_Fd >= 0) ::close(m_Fd);
}

}  // namespace backend
