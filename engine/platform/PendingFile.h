#pragma once
// A file written whole while its bytes arrive: they go to a temporary file
// next to the target ("<name>.tmp-<pid>-<n>", the same names WriteWhole
// uses), and only Commit puts it in the target's place, after flushing it to
// the disk. Until then the old target, if any, is untouched; a PendingFile
// that goes away without a commit removes its temporary file.
//
// FileCommitter (FileCommitter.h) writes them on threads of its own.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

class PendingFile {
public:
    // Creates the temporary file (and missing parent folders). None, with
    // the reason in `error` ("creating \"<temp>\": <system's reason>"), on
    // failure; nothing is logged here. A `privateFile` is its owner's alone
    // whatever the umask: for what identifies the device or its user.
    static std::unique_ptr<PendingFile> Create(const std::filesystem::path& target,
                                               std::string& error, bool privateFile = false);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Appends bytes; false once anything failed (Error() says what).
    bool Append(std::string_view bytes);
    // Flushes, closes and renames over the target, then flushes the folder
    // entry (unless told not to: the caller then flushes the folder itself,
    // once for several files). False on failure, with the temporary file
    // removed and the old target kept. Blocks on the disk: run it where
    // waiting is fine.
    bool Commit(bool syncFolder = true);

    // Flushes a folder's entries to the disk; the system's error, or 0 when
    // flushed or when the file system cannot flush folders.
    static int SyncFolder(const std::filesystem::path& folder);

    // Creates a folder and its missing parents, flushing the entry of each
    // one made into its parent: a file committed inside a new folder is
    // flushed with its own folder only, and a power cut could otherwise take
    // the new folder, and the file with it, after the commit had said it
    // was stored. False with the system's reason in `error` when a folder
    // could not be made; a parent that cannot be flushed is only warned of.
    static bool CreateFolders(const std::filesystem::path& folder, std::string& error);

    // Removes the temporary files that runs which ended before their commit
    // (a crash, a power cut) left in `folder` and the folders below it:
    // names "<name>.tmp-<pid>-<n>" whose process is gone. Those of a running
    // process, this one included, are kept. Each removal is logged; a file
    // that cannot be removed is logged with the reason and kept. The number
    // removed.
    static int RemoveLeftovers(const std::filesystem::path& folder);

    const std::filesystem::path& Target() const { return m_Target; }
    // Moves what was appended towards the disk while the file is still
    // being written, so a large file's commit waits only for its last
    // stretch: starts the disk write of the bytes appended since the last
    // call and, once every few MiB, waits until they are durable (a disk
    // with a write cache of its own takes a written-back file only at the
    // flush, so without these the commit's flush would wait for nearly all
    // of it). Blocks on the disk: run it where waiting is fine. False once
    // anything failed (Error() says what; the commit then fails too).
    bool StartWriteBack();
    uint64_t Size() const { return m_Size; }
    // "<step>: <system's reason>" of the first failure; empty while none.
    const std::string& Error() const { return m_Error; }
    // Set by a commit that succeeded but could not flush the folder entry
    // (the rename may not survive a power cut); for the caller to log. Kept
    // out of the log here because commits run on threads of their own.
    const std::string& Warning() const { return m_Warning; }

private:
    PendingFile(std::filesystem::path target, std::filesystem::path temp, int fd);
    bool Failed(const char* step, int error);
    void Discard();

    std::filesystem::path m_Target;
    std::filesystem::path m_Temp;
    int m_Fd = -1;
    uint64_t m_Size = 0;
    uint64_t m_WrittenBack = 0;
    uint64_t m_Flushed = 0;
    bool m_Committed = false;
    std::string m_Error;
    std::string m_Warning;
};

}  // namespace engine
