/*
 * Replaces a file as a whole: a temporary file is opened beside the target, filled by appends,
 * flushed, then renamed over the target. The first failure is kept in m_Error and removes the
 * temporary file, after which appends and the commit fail too, so a caller can chain the calls and
 * read the error once. StartWriteBack, called between appends, spreads a large file's flushing
 * over its writing. An object destroyed uncommitted deletes its temporary file; RemoveLeftovers
 * deletes those whose process ended first, known by the process id in their names.
 */
#include "engine/platform/PendingFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/Log.h"
#include "engine/platform/Files.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// Atomic because files may be created on several threads at once; with the process id it keeps
// their temporary names apart.
std::atomic<unsigned> g_Counter{0};

// The stretch a large file's writer flushes at a time while it writes: long
// enough that the flushes cost little next to the bytes, short enough that
// the commit's flush is brief.
constexpr uint64_t kFlushEvery = 8u << 20;

constexpr std::string_view kTempMark = ".tmp-";

// The process that made a temporary file, from its name; none when the name
// is not one of ours.
std::optional<pid_t> TempOwner(std::string_view name) {
    // The last mark counts, since the target's own name may contain one: "a.tmp-b.tmp-12-3" gives
    // 12.
    const size_t mark = name.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view rest = name.substr(mark + kTempMark.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
    const std::string_view pid = rest.substr(0, dash);
    if (rest.find_first_not_of("0123456789", dash + 1) != std::string_view::npos)
        return std::nullopt;
    pid_t owner = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), owner);
    // Refuses "12a", where parsing stops early, a number too large for pid_t, and 0, which kill
    // would take as the caller's own process group.
    if (error != std::errc() || end != pid.data() + pid.size() || owner <= 0) return std::nullopt;
    return owner;
}

bool IsRunning(pid_t pid) {
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // belongs to another user. An id since reused by another process also counts as running, so
    // its file stays.
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

int PendingFile::RemoveLeftovers(const fs::path& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory)
            Log::Warning("Files: could not look for leftover temporary files in \"" +
                         folder.string() + "\": " + ec.message());
        return 0;
    }
    int removed = 0;
    const fs::recursive_directory_iterator end;
    while (it != end) {
        const fs::path path = it->path();
        std::error_code statusError;
        // is_regular_file follows links, so links are ruled out first. An entry whose status
        // cannot be read is not taken for a regular file and is left alone.
        const bool plainFile = !it->is_symlink(statusError) && it->is_regular_file(statusError);
        const std::optional<pid_t> owner =
            plainFile ? TempOwner(path.filename().string()) : std::nullopt;
        if (owner && !IsRunning(*owner)) {
            if (::unlink(path.c_str()) == 0) {
                Log::Info("Files: removed \"" + path.string() +
                          "\", a temporary file left by a run that ended before its commit");
                ++removed;
            } else {
                Log::Warning("Files: could not remove the leftover temporary file \"" +
                             path.string() + "\": " + Files::ErrorText(errno));
            }
        }
        it.increment(ec);
        if (ec) {
            Log::Warning("Files: could not look further for leftover temporary files in \"" +
                         folder.string() + "\": " + ec.message());
            break;
        }
    }
    return removed;
}

// A rename is only durable once the folder entry itself reaches the disk.
int PendingFile::SyncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // EINVAL, from a file system that cannot flush a folder, counts as success. The error is taken
    // before close can change errno.
    int error = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
    ::close(fd);
    return error;
}

bool PendingFile::CreateFolders(const fs::path& folder, std::string& error) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collected before anything is created, as afterwards new folders look like old ones. For
    // "/d/a/b" with only "/d" present this holds "/d/a/b" and "/d/a", so "/d/a" and then "/d" are
    // flushed below.
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        if (fs::exists(p, ec) || ec) break;
        missing.push_back(p);
        // The root is its own parent, so the walk would never end without this.
        if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    if (ec) {
        error = Files::ErrorText(ec.value());
        return false;
    }
    for (const fs::path& made : missing) {
        fs::path parent = made.parent_path();
        if (parent.empty()) parent = ".";
        // The folder is there to use; as after a rename, a parent that
        // cannot be flushed (one this user may not read) is said, not fatal.
        if (const int failed = SyncFolder(parent))
            Log::Warning("Files: could not flush the new folder \"" + made.string() + "\" in \"" +
                         parent.string() + "\": " + Files::ErrorText(failed));
    }
    return true;
}

std::unique_ptr<PendingFile> PendingFile::Create(const fs::path& target, std::string& error,
                                                 bool privateFile) {
    if (target.empty() || !target.has_filename()) {
        error = "not a file name: " + Files::ErrorText(EINVAL);
        return nullptr;
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (std::string why; !CreateFolders(folder, why)) {
        error = "creating folder \"" + folder.string() + "\": " + why;
        return nullptr;
    }
    fs::path temp = target;
    temp += std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(g_Counter++);
    // O_EXCL makes an existing file of this name an error instead of overwriting it. The mode is
    // set at creation, so a private file is at no moment open to others, and the rename carries it
    // over to the target.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFile ? 0600 : 0666);
    if (fd < 0) {
        error = "creating \"" + temp.string() + "\": " + Files::ErrorText(errno);
        return nullptr;
    }
    return std::unique_ptr<PendingFile>(new PendingFile(target, std::move(temp), fd));
}

PendingFile::PendingFile(fs::path target, fs::path temp, int fd)
    : m_Target(std::move(target)), m_Temp(std::move(temp)), m_Fd(fd) {}

PendingFile::~PendingFile() {
    if (!m_Committed) Discard();
}

// Harmless when repeated, as both members are cleared: after a failure the destructor calls it
// again.
void PendingFile::Discard() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
    if (!m_Temp.empty()) ::unlink(m_Temp.c_str());
    m_Temp.clear();
}

bool PendingFile::Failed(const char* step, int error) {
    if (m_Error.empty()) m_Error = std::string(step) + ": " + Files::ErrorText(error);
    Discard();
    return false;
}

bool PendingFile::Append(std::string_view bytes) {
    if (!m_Error.empty() || m_Committed || m_Fd < 0) {
        if (m_Error.empty()) m_Error = "writing: the file is already closed";
        return false;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    // One write may take only part of the bytes: if 60 of 100 go out, the next round sends the
    // other 40.
    while (left > 0) {
        const ssize_t n = ::write(m_Fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed("writing", errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    m_Size += bytes.size();
    return true;
}

bool PendingFile::StartWriteBack() {
    if (!m_Error.empty()) return false;
    if (m_Fd < 0 || m_Size <= m_WrittenBack) return true;
    // Only a head start: a failure here leaves the whole flush to Commit.
    ::sync_file_range(m_Fd, static_cast<off_t>(m_WrittenBack),
                      static_cast<off_t>(m_Size - m_WrittenBack), SYNC_FILE_RANGE_WRITE);
    m_WrittenBack = m_Size;
    // With calls at 3, 6 and 9 MiB, only the third waits for a flush; the next one is then due at
    // 17 MiB.
    if (m_Size - m_Flushed < kFlushEvery) return true;
    // A write error is reported by one flush only, so this one's failure is
    // the file's: the commit's own flush might no longer see it.
    if (::fdatasync(m_Fd) != 0) return Failed("flushing", errno);
    m_Flushed = m_Size;
    return true;
}

bool PendingFile::Commit(bool syncFolder) {
    if (!m_Error.empty() || m_Committed || m_Fd < 0) {
        if (m_Error.empty()) m_Error = "committing: the file is already closed";
        return false;
    }
    // Must come before the rename, or a crash could leave the target's name on a file whose bytes
    // never reached the disk.
    if (::fsync(m_Fd) != 0) return Failed("flushing", errno);
    const int fd = m_Fd;
    // Cleared before closing, so that Discard after a failed close does not close the same number
    // again, which another thread's file may have by then.
    m_Fd = -1;
    if (::close(fd) != 0) return Failed("closing", errno);
    if (::rename(m_Temp.c_str(), m_Target.c_str()) != 0) return Failed("replacing", errno);
    m_Committed = true;
    m_Temp.clear();
    // The caller then has to flush the folder itself with SyncFolder before counting the file as
    // durable; this lets one flush serve several commits.
    if (!syncFolder) return true;
    fs::path folder = m_Target.parent_path();
    if (folder.empty()) folder = ".";
    // Only a warning, because the new file is already in the target's place and the old one is
    // gone.
    if (const int error = SyncFolder(folder))
        m_Warning =
            "could not flush folder \"" + folder.string() + "\": " + Files::ErrorText(error);
    return true;
}

}  // namespace engine
