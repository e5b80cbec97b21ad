#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace engine {

// An exclusive claim on a folder by this process, for as long as this lives
// (the system drops it when the process ends, however it ends). Two apps on
// one data or settings folder each rewrite the shared files whole from what
// they hold themselves, so the one that writes last silently drops what the
// other stored: its pending analytics sessions, its first-run flags.
class FolderLock {
public:
    // None when another process holds the folder; `error` then says
    // "\"<folder>\" is in use by process <pid>" (the holder named when the
    // system tells it). A folder that cannot be locked at all is logged and
    // comes back unclaimed.
    // A file is claimed the same way (a log file two apps would both write).
    static std::unique_ptr<FolderLock> Acquire(const std::filesystem::path& folder,
                                               std::string& error);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : m_Fd(fd) {}
    int m_Fd;
};

}  // namespace engine
