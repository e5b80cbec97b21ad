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
    // failure; nothing is logged here.
    static std::unique_ptr<PendingFile> Create(const std::filesystem::path& target,
                                               std::string& error);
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

    const std::filesystem::path& Target() const { return m_Target; }
    // Starts the disk write of what was appended since the last call,
    // without waiting for it: a large file's commit then waits only for the
    // rest. Makes nothing durable by itself. May block while the disk is
    // busy.
    void StartWriteBack();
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
    bool m_Committed = false;
    std::string m_Error;
    std::string m_Warning;
};

}  // namespace engine
