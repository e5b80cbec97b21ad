#pragma once
#include <filesystem>
#include <string_view>

namespace backend {

// Writes the whole text to a temporary file beside `path`, syncs it and
// renames it over `path`, so a reader sees the old file or the new one.
// A private file is readable by its owner only. Throws with the reason.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         bool privateFile = false);

// Syncs a finished file (by path) and its folder to disk. Throws with the reason.
void SyncFile(const std::filesystem::path& path);

// Creates a folder and its missing parents, syncing each new one's entry into
// its parent: what is later synced inside a new folder would otherwise be lost
// with the folder itself at a power cut. Throws with the reason.
void CreateFolders(const std::filesystem::path& folder);

// Holds an exclusive lock on a folder (made when missing) until it goes away,
// waiting first while another process holds it. Throws with the reason.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_Fd = -1;
};

}  // namespace backend
