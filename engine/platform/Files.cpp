#include "engine/platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <stdexcept>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/PendingFile.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

std::optional<fs::path> g_DataFolder;
std::optional<fs::path> g_SettingsFolder;
std::optional<fs::path> g_AssetsFolder;

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void LogFailure(const char* what, const fs::path& path, int error) {
    Log::Error(std::string("Files: could not ") + what + " \"" + path.string() +
               "\": " + Files::ErrorText(error));
}

// Compares by whole pieces, so "/data/ab" is not inside "/data/a".
bool StrictlyBelow(const fs::path& folder, const fs::path& candidate) {
    auto f = folder.begin(), fe = folder.end();
    auto c = candidate.begin(), ce = candidate.end();
    // A trailing separator shows up as an empty last piece; it names the
    // folder itself.
    if (f != fe && std::prev(fe)->empty()) --fe;
    for (; f != fe; ++f, ++c)
        if (c == ce || *f != *c) return false;
    for (; c != ce; ++c)
        if (!c->empty() && *c != ".") return true;
    return false;
}

// A relative HOME would put the data below whatever folder a run starts in,
// so a run started elsewhere would not see what an earlier one kept.
fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::temp_directory_path();
}

// The XDG base folder named by `variable` (only an absolute value counts,
// as the XDG rules say), else `fallback` under the home folder.
fs::path XdgFolder(const char* variable, const char* fallback) {
    fs::path base;
    if (const char* v = std::getenv(variable); v && *v == '/')
        base = v;
    else
        base = HomeFolder() / fallback;
    const PackagedIdentity& id = Device::Packaged();
    return base / id.companyName / id.productName;
}

std::string UtcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace

std::string Files::ErrorText(int error) {
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
    const char* text = ::strerror_r(error, buf, sizeof buf);
    return text ? text : "unknown error " + std::to_string(error);
}

bool Files::CreateFolders(const fs::path& folder) {
    std::string error;
    if (!PendingFile::CreateFolders(folder, error)) {
        Log::Error("Files: could not create folder \"" + folder.string() + "\": " + error);
        return false;
    }
    return true;
}

bool Files::WriteWhole(const fs::path& path, std::string_view bytes, bool privateFile) {
    std::string error;
    auto file = PendingFile::Create(path, error, privateFile);
    if (file && file->Append(bytes) && file->Commit()) {
        if (!file->Warning().empty()) Log::Warning("Files: " + file->Warning());
        return true;
    }
    Log::Error("Files: could not write \"" + path.string() +
               "\": " + (file ? file->Error() : error));
    return false;
}

std::optional<std::string> Files::ReadAll(const fs::path& path) {
    Fd fd;
    fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0) {
        if (errno != ENOENT) LogFailure("open", path, errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        LogFailure("read", path, EISDIR);
        return std::nullopt;
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            LogFailure("read", path, errno);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool Files::Exists(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return false;
    // Taken for absent, a file the system would not look at (a failing
    // disk) would be written over by the caller's fresh start.
    LogFailure("look for", path, error);
    return true;
}

bool Files::Remove(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    LogFailure("remove", path, errno);
    return false;
}

namespace {

// IsInside, with `ec` set when a path could not be resolved (a folder on the
// way that this user may not search), which is no sign of leading outside.
bool Inside(const fs::path& folder, const fs::path& candidate, std::error_code& ec) {
    fs::path f = fs::absolute(folder, ec).lexically_normal();
    if (ec) return false;
    fs::path c = fs::absolute(candidate, ec).lexically_normal();
    if (ec || !StrictlyBelow(f, c)) return false;
    // Resolve symbolic links as far as the path exists.
    fs::path fr = fs::weakly_canonical(f, ec);
    if (ec) return false;
    fs::path cr = fs::weakly_canonical(c, ec);
    if (ec) return false;
    return StrictlyBelow(fr, cr);
}

}  // namespace

bool Files::IsInside(const fs::path& folder, const fs::path& candidate) {
    std::error_code ec;
    return Inside(folder, candidate, ec);
}

std::optional<fs::path> Files::SafeJoin(const fs::path& folder, std::string_view relative,
                                        std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<fs::path> {
        std::string shown;
        for (char ch : relative) {
            auto u = static_cast<unsigned char>(ch);
            shown += (u < 0x20 || u == 0x7f) ? '?' : ch;
        }
        Log::Warning("Files: refused path \"" + shown + "\" under \"" + folder.string() +
                     "\": " + reason);
        if (why) *why = reason;
        return std::nullopt;
    };
    if (relative.empty()) return refuse("empty name");
    if (relative.front() == '/') return refuse("absolute path");
    for (char ch : relative) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) return refuse("control character in name");
    }
    fs::path rel{std::string(relative)};
    bool named = false;
    for (const fs::path& piece : rel) {
        if (piece == "..") return refuse("\"..\" in path");
        if (!piece.empty() && piece != ".") named = true;
    }
    if (!named) return refuse("names no file");
    fs::path joined = folder / rel;
    std::error_code ec;
    if (!Inside(folder, joined, ec))
        return refuse(ec ? "it cannot be resolved: " + ec.message() : "leads outside the folder");
    return joined;
}

std::optional<fs::path> Files::KeepAside(const fs::path& path) {
    std::string stem = path.string() + ".bad-" + UtcStamp() + "-";
    for (int n = 1; n < 10000; ++n) {
        fs::path target = stem + std::to_string(n);
        // RENAME_NOREPLACE makes "never overwrite" hold even against a
        // concurrent writer; file systems without it get link + unlink,
        // which refuses an existing target just the same.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        int error = errno;
        if (error == EEXIST) continue;
        if (error == EINVAL || error == ENOSYS) {
            if (::link(path.c_str(), target.c_str()) == 0) {
                ::unlink(path.c_str());
                return target;
            }
            error = errno;
            if (error == EEXIST) continue;
        }
        LogFailure("set aside", path, error);
        return std::nullopt;
    }
    LogFailure("set aside", path, EEXIST);
    return std::nullopt;
}

fs::path Files::DataFolder() {
    return g_DataFolder ? *g_DataFolder : XdgFolder("XDG_DATA_HOME", ".local/share");
}

void Files::SetDataFolder(fs::path folder) {
    g_DataFolder = std::move(folder);
}

fs::path Files::SettingsFolder() {
    return g_SettingsFolder ? *g_SettingsFolder : XdgFolder("XDG_CONFIG_HOME", ".config");
}

void Files::SetSettingsFolder(fs::path folder) {
    g_SettingsFolder = std::move(folder);
}

fs::path Files::AssetsFolder() {
    if (g_AssetsFolder) return *g_AssetsFolder;
    if (Engine* e = Engine::TryGet()) return e->Options().assetsDir;
    return MORAVEL_DEFAULT_ASSETS;
}

void Files::SetAssetsFolder(fs::path folder) {
    g_AssetsFolder = std::move(folder);
}

void Files::ResetFolders() {
    g_DataFolder.reset();
    g_SettingsFolder.reset();
    g_AssetsFolder.reset();
}

TempFolder::TempFolder(std::string_view prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("TempFolder: could not create \"" + pattern +
                                 "\": " + Files::ErrorText(errno));
    m_Path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(m_Path, ec);
    if (ec)
        Log::Warning("TempFolder: could not remove \"" + m_Path.string() + "\": " + ec.message());
}

}  // namespace engine
