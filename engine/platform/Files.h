#pragma once
// File and folder access for everything that keeps data on disk.
//
// Every writer of user data goes through WriteWhole: the bytes go to a
// temporary file next to the target, are flushed to the disk, and the
// temporary file is renamed over the target. A crash or power cut at any
// point leaves either the complete old file or the complete new one, never
// a half-written mix (the rename is atomic within one file system, which is
// why the temporary file lives in the same folder). A stray
// "<name>.tmp-<pid>-<n>" may be left behind by a crash; nothing reads it,
// and PendingFile::RemoveLeftovers clears those of runs that have ended.
//
// Paths built from outside input (a file name from the backend, a resource
// name from a scene) go through SafeJoin, which refuses anything that could
// leave its folder.
//
//   auto path = Files::SafeJoin(Files::DataFolder(), mimeType + "/" + fileName);
//   if (!path || !Files::WriteWhole(*path, bytes)) { /* already logged */ }
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class Files {
public:
    // Writes `bytes` as the whole content of `path`, creating missing parent
    // folders. Returns false on any failure, after logging what failed (the
    // path and the system's reason); the old file, if any, is then untouched.
    // A `privateFile` is its owner's alone (PendingFile::Create).
    static bool WriteWhole(const std::filesystem::path& path, std::string_view bytes,
                           bool privateFile = false);

    // The whole content of a file. A file that does not exist gives none
    // without a log line (callers often probe); any other failure gives none
    // and is logged with the path and the reason.
    static std::optional<std::string> ReadAll(const std::filesystem::path& path);

    // Whether something is at `path`. One the system cannot look for (an
    // I/O error, a folder on the way it may not search) counts as there,
    // logged with the reason: its caller reads it next and learns why.
    static bool Exists(const std::filesystem::path& path);
    // Removes a file; a file that is already gone counts as removed. Other
    // failures are logged and give false.
    static bool Remove(const std::filesystem::path& path);
    // Creates a folder and its parents, each new one flushed into its parent
    // (PendingFile::CreateFolders); logs and gives false on failure.
    static bool CreateFolders(const std::filesystem::path& folder);

    // Whether `candidate` names something strictly below `folder`, both by
    // its spelling and after symbolic links are resolved (a link inside the
    // folder that points outside is outside).
    static bool IsInside(const std::filesystem::path& folder,
                         const std::filesystem::path& candidate);

    // `folder` / `relative` when `relative` is a plain relative path that
    // stays inside `folder`: not empty, not absolute, no ".." piece, no
    // control character in any piece, and not escaping through a symbolic
    // link. Refusals are logged as warnings with the reason and give none;
    // `why`, when given, receives the reason too.
    static std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& folder,
                                                         std::string_view relative,
                                                         std::string* why = nullptr);

    // Moves a damaged file out of the way so a fresh one can be written,
    // keeping it for inspection: "<path>.bad-<UTC time>-<n>", with n the
    // first number that names no existing file (an earlier kept file is never
    // overwritten). Returns the new name, or none (logged) on failure.
    static std::optional<std::filesystem::path> KeepAside(const std::filesystem::path& path);

    // The persistent data folder: the one set (runner's --data-dir), else
    // $XDG_DATA_HOME/<company>/<product>, else ~/.local/share/<company>/<product>,
    // with the company and product of the packaged build.
    static std::filesystem::path DataFolder();
    static void SetDataFolder(std::filesystem::path folder);
    // Where stored settings live: the one set (--settings-dir), else
    // $XDG_CONFIG_HOME/<company>/<product>, else ~/.config/<company>/<product>.
    static std::filesystem::path SettingsFolder();
    static void SetSettingsFolder(std::filesystem::path folder);
    // The packaged assets: the one set (--assets), else the running engine's
    // assets folder, else the project's assets folder.
    static std::filesystem::path AssetsFolder();
    static void SetAssetsFolder(std::filesystem::path folder);
    // Forgets the folders set above (tests).
    static void ResetFolders();

    // The system's text for an errno value.
    static std::string ErrorText(int error);
};

// A fresh, private folder under the system's temporary folder, removed with
// everything in it when this goes away (a demo run's own folders, tests).
class TempFolder {
public:
    // Throws std::runtime_error when no folder can be made.
    explicit TempFolder(std::string_view prefix = "moravel");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return m_Path / relative;
    }

private:
    std::filesystem::path m_Path;
};

}  // namespace engine
