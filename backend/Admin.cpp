/*
 * Carries out administrative work on a Store: publishing content and app versions, managing
 * configurations, setting the GeoIP record, seeding a demo and printing a summary. Both content
 * entry points feed a stream into Publish, which receives it through IncomingFile and only then
 * opens a transaction for the rows and the rename. SeedDemo builds on the other entry points
 * instead of repeating their rules. Refused input is reported by throwing std::runtime_error, and
 * database changes count only once their transaction commits.
 */
#include "backend/Admin.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "backend/DemoFiles.h"
#include "backend/Files.h"
#include "backend/Log.h"
#include "backend/Text.h"

namespace backend {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The app reads `size` as an unsigned 32-bit number.
constexpr std::uint64_t kMaxContentSize = 0xffffffffull;
constexpr std::string_view kRefusedText = "not found";

// Used when neither the request nor a stored content gives a type; SeedDemo checks its folder
// against the same table. Keys are lower case without the dot, as ExtensionOf returns them, so
// "clip.M4V" finds video/mp4.
const std::map<std::string, std::string, std::less<>>& MimeByExtension() {
    static const std::map<std::string, std::string, std::less<>> types = {
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"webm", "video/webm"},
        {"mov", "video/quicktime"},
        {"txt", "text/plain"},
        {"json", "application/json"},
        {"pdf", "application/pdf"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"zip", "application/zip"},
        {"dat", "application/octet-stream"},
        {"bin", "application/octet-stream"},
    };
    return types;
}

std::string ExtensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = AsciiLower(name.substr(dot + 1));
    // The extension becomes part of the published file name, so only 1 to 10 letters or digits are
    // kept. "photo.JPG" gives "jpg" and "a.tar.gz" gives "gz", while ".profile", "name." and
    // "x.a_b" give an empty text, meaning no extension.
    const bool plain =
        !ext.empty() && ext.size() <= 10 && std::all_of(ext.begin(), ext.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
    return plain ? ext : "";
}

// The app makes a folder of the MIME type (two levels for "type/subtype"),
// so only a plain, lower-case type is accepted.
bool IsPlainMimeType(const std::string& type) {
    const auto slash = type.find('/');
    if (slash == std::string::npos || type.find('/', slash + 1) != std::string::npos) return false;
    const auto part = [](std::string_view piece) {
        if (piece.empty() || piece.size() > 64) return false;
        // A letter or digit must come first, which rules out "." and ".." as folder names;
        // "image/svg+xml" passes.
        if (!((piece[0] >= 'a' && piece[0] <= 'z') || (piece[0] >= '0' && piece[0] <= '9'))) {
            return false;
        }
        return std::all_of(piece.begin(), piece.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
                   c == '-' || c == '_';
        });
    };
    return part(std::string_view(type).substr(0, slash)) &&
           part(std::string_view(type).substr(slash + 1));
}

constexpr std::string_view kIncomingMark = ".incoming-";

// Copies being received are named after the publishing process, so one that
// was killed halfway can be told from one still running.
std::filesystem::path IncomingPath(const std::filesystem::path& contentDir) {
    // Process 4321 gets ".incoming-4321-" plus a random UUID, so two copies within one process do
    // not collide. RemoveAbandonedIncoming parses this layout, so the two must change together.
    return contentDir /
           (std::string(kIncomingMark) + std::to_string(::getpid()) + "-" + RandomUuid());
}

// Removes the copies of publishing processes that ended before finishing (a
// kill, a power cut): nothing refers to them and they would stay for ever.
// Those of a running process, and those of releases that did not name their
// process, are left alone.
void RemoveAbandonedIncoming(const std::filesystem::path& contentDir) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(contentDir, ec);
    if (ec) {
        LogWarning("cannot look for abandoned copies in " + contentDir.string() + ": " +
                   ec.message());
        return;
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kIncomingMark)) continue;
        const std::string_view rest = std::string_view(name).substr(kIncomingMark.size());
        const auto dash = rest.find('-');
        pid_t pid = 0;
        if (dash == std::string_view::npos || dash == 0) continue;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
        // The number must fill the whole piece before the dash. Zero and negative numbers are
        // dropped because kill would take them as process groups.
        if (error != std::errc() || end != rest.data() + dash || pid <= 0) continue;
        // Signal 0 sends nothing and only asks whether the process exists. A failure such as EPERM
        // still means that it does, so ESRCH alone permits the removal.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        // remove returns false without an error when the file is already gone, for instance
        // because another publish cleared it first; that case stays silent.
        if (std::filesystem::remove(entry.path(), removeError)) {
            LogInfo("removed " + entry.path().string() +
                    ", left by a publish that ended before it finished");
        } else if (removeError) {
            LogWarning("cannot remove the abandoned copy " + entry.path().string() + ": " +
                       removeError.message());
        }
    }
}

// A file being received into the content folder: copied, hashed and
// checked in one pass, and removed unless it is kept.
class IncomingFile {
public:
    explicit IncomingFile(const std::filesystem::path& contentDir)
        : m_Path(IncomingPath(contentDir)) {}
    ~IncomingFile() {
        if (!m_Kept) {
            std::error_code ec;
            std::filesystem::remove(m_Path, ec);
        }
    }

    // Fills the file, the size and the hash from the stream, or throws and leaves the partial copy
    // to the destructor. Call it once per object, because m_Size is added to and not reset.
    void Receive(std::istream& in, const std::string& what) {
        // Streams need not set errno, so it is cleared first; if it is still 0 after a failure,
        // the message gives no reason.
        errno = 0;
        std::ofstream out(m_Path, std::ios::binary | std::ios::trunc);
        if (!out) {
            const int why = errno;
            throw std::runtime_error(
                "cannot create " + m_Path.string() +
                (why != 0 ? ": " + std::string(std::strerror(why)) : std::string()));
        }
        EVP_MD_CTX* digest = EVP_MD_CTX_new();
        if (!digest || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(digest);
            throw std::runtime_error("SHA-256 is not available");
        }
        std::vector<char> buffer(256 * 1024);
        std::string tail;  // the end of the previous piece, so a match across pieces is seen
        bool refused = false;
        int writeError = 0;  // the system's reason, taken before anything else can change it
        int readError = 0;
        // The last read usually comes up short and sets the fail bit, but gcount still reports its
        // bytes, and they are handled before the loop ends.
        while (in) {
            errno = 0;
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.bad()) readError = errno;
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            m_Size += got;
            // Checked before the piece is hashed or written, so an oversized stream stops using
            // disk space here. Exactly 4294967295 bytes still pass.
            if (m_Size > kMaxContentSize) break;
            EVP_DigestUpdate(digest, buffer.data(), got);
            out.write(buffer.data(), static_cast<std::streamsize>(got));
            if (!out) {
                writeError = errno;
                break;
            }
            // If one piece ends in "Not F" and the next begins with "ound", neither holds the text
            // alone, but the previous tail joined to the new piece in lower case does.
            std::string window = tail + AsciiLower(std::string_view(buffer.data(), got));
            if (window.find(kRefusedText) != std::string::npos) {
                refused = true;
                break;
            }
            // Eight bytes, one less than the text, are enough, since a match across the border has
            // at least one byte in the next piece. A shorter window is kept whole.
            tail = window.substr(window.size() - std::min(window.size(), kRefusedText.size() - 1));
        }
        // The digest is finished and freed before the checks below can throw. After a break for
        // size, a write failure or refused text the hash covers only part of the input, but then
        // one of those checks throws.
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int hashLength = 0;
        EVP_DigestFinal_ex(digest, hash, &hashLength);
        EVP_MD_CTX_free(digest);
        m_Sha256 = HexEncode(std::string_view(reinterpret_cast<const char*>(hash), hashLength));
        const bool readFailed = in.bad();
        // Closing flushes what the stream still buffers, so a full disk may show up only here.
        // After an earlier write failure this is skipped and the first reason is kept.
        if (out) {
            out.close();
            if (!out) writeError = errno;
        }
        if (readFailed) {
            throw std::runtime_error(
                "reading " + what + " failed" +
                (readError != 0 ? ": " + std::string(std::strerror(readError)) : std::string()));
        }
        if (!out) {
            throw std::runtime_error(
                "writing " + m_Path.string() + " failed" +
                (writeError != 0 ? ": " + std::string(std::strerror(writeError)) : std::string()));
        }
        if (m_Size == 0)
            throw std::runtime_error(what + " is empty; the app cannot use an empty file");
        if (m_Size > kMaxContentSize) {
            throw std::runtime_error(what +
                                     " is 4 GiB or larger; the app reads sizes as 32-bit numbers");
        }
        if (refused) {
            throw std::runtime_error(what +
                                     " contains the text \"not found\" (in some letter case); the "
                                     "app would take every download of it for an error page");
        }
        SyncFile(m_Path);
    }

    // Gives the received copy its final name. On POSIX the rename replaces a file already there,
    // such as one left by a publish that stopped between its rename and its commit. After this the
    // destructor no longer cleans up, so the caller must remove the file if a later step fails.
    void KeepAs(const std::filesystem::path& finalPath) {
        std::error_code ec;
        std::filesystem::rename(m_Path, finalPath, ec);
        if (ec)
            throw std::runtime_error("cannot move the new file to " + finalPath.string() + ": " +
                                     ec.message());
        m_Kept = true;
    }

    std::uint64_t Size() const { return m_Size; }
    const std::string& Sha256() const { return m_Sha256; }

private:
    std::filesystem::path m_Path;
    std::uint64_t m_Size = 0;
    std::string m_Sha256;
    bool m_Kept = false;
};

// `made`: the app's default configuration was added for this publish; it
// exists only once the publish's transaction commits.
std::string ResolveConfig(Store& store, const PublishContentRequest& request,
                          const std::optional<ContentEntry>& existing, bool& made) {
    // A named configuration wins over the bundle, and the bundle over the stored content's own
    // configuration. Only a bundle without a default gets a new one made.
    if (!request.configUuid.empty()) {
        if (!store.ConfigExists(request.configUuid)) {
            throw std::runtime_error("there is no configuration " + request.configUuid);
        }
        return request.configUuid;
    }
    if (!request.bundle.empty()) {
        if (auto config = store.AppDefaultConfig(request.bundle)) return *config;
        const std::string uuid = RandomUuid();
        store.AddConfig(uuid, request.bundle, "default", true);
        made = true;
        return uuid;
    }
    if (existing) return existing->configUuid;
    throw std::runtime_error(
        "name a configuration (--config) or an app (--bundle) to publish into");
}

// Shared path of both content entry points. The stream is received and checked before the
// transaction opens, so a long copy does not hold it open and a refused file adds no rows. Then
// the configuration, the type and the version are settled in that order, and the rename comes just
// before the commit.
PublishedContent Publish(Store& store, const PublishContentRequest& request, std::istream& in,
                         const std::string& originalName, const std::string& what) {
    // The UUID becomes part of a file name in the content folder, so path characters are refused
    // before anything is copied.
    if (!request.uuid.empty() && !IsSafeIdentifier(request.uuid)) {
        throw std::runtime_error("a content UUID may hold only letters, digits and '-' (1 to 64)");
    }
    RemoveAbandonedIncoming(store.ContentDir());
    IncomingFile incoming(store.ContentDir());
    incoming.Receive(in, what);

    Database::Transaction transaction(store.Db());
    std::optional<ContentEntry> existing;
    if (!request.uuid.empty()) existing = store.FindContent(request.uuid);
    PublishedContent published;
    bool madeConfig = false;
    published.configUuid = ResolveConfig(store, request, existing, madeConfig);
    // A content stays in one configuration. If ResolveConfig has just made a default for another
    // bundle, this throw leaves the transaction uncommitted and that default is not kept.
    if (existing && existing->configUuid != published.configUuid) {
        throw std::runtime_error("the content " + request.uuid + " belongs to the configuration " +
                                 existing->configUuid);
    }
    std::string mime = request.mimeType;
    // The stored type comes before the one the name suggests, so a stored image/png republished
    // from "new.jpg" without a type stays image/png.
    if (mime.empty() && existing) mime = existing->mimeType;
    if (mime.empty()) {
        const auto found = MimeByExtension().find(ExtensionOf(originalName));
        if (found == MimeByExtension().end()) {
            throw std::runtime_error("the MIME type of \"" + originalName +
                                     "\" is not known from its name; give it (--mime)");
        }
        mime = found->second;
    }
    if (!IsPlainMimeType(mime)) {
        throw std::runtime_error("\"" + mime + "\" is not a plain lower-case MIME type/subtype");
    }
    if (existing && existing->mimeType != mime) {
        throw std::runtime_error("the content " + request.uuid + " is " + existing->mimeType +
                                 "; a new version keeps the type");
    }
    published.uuid =
        existing ? existing->uuid : (request.uuid.empty() ? RandomUuid() : request.uuid);
    published.mimeType = mime;
    published.size = incoming.Size();
    if (existing) {
        published.fileName = existing->fileName;
        // Only the latest version is compared. Equal bytes add no version, and the fresh copy is
        // removed with `incoming`. Bytes of an older version do count as new, so publishing A, B,
        // A gives versions 1, 2 and 3.
        if (store.LatestSha256(existing->uuid) == incoming.Sha256()) {
            published.version = existing->version;
            published.unchanged = true;
            transaction.Commit();
            return published;
        }
        published.version = existing->version + 1;
    } else {
        // The app names its local copy by the last piece of the path: one
        // name per content, the same for all its versions.
        const std::string ext = ExtensionOf(originalName);
        published.fileName = published.uuid + (ext.empty() ? "" : "." + ext);
        published.version = 1;
        store.AddContent(published.uuid, published.configUuid, mime, published.fileName);
    }
    // Each version gets its own file: after version 3 the next is stored as the UUID plus ".v4".
    // Unlike fileName, this name changes with the version, so earlier files are not overwritten.
    const std::string storedName = published.uuid + ".v" + std::to_string(published.version);
    store.AddContentVersion(published.uuid, published.version, storedName, published.size,
                            incoming.Sha256());
    const std::filesystem::path finalPath = store.ContentDir() / storedName;
    incoming.KeepAs(finalPath);
    try {
        // The rename reaches the disk before the store lists the version, so
        // a crash never leaves a listed version without its file.
        SyncFile(finalPath);
        transaction.Commit();
    } catch (...) {
        // KeepAs has ended the cleanup by IncomingFile, so the file is removed here, or it would
        // stay without a listed version. The error code keeps a failed removal from replacing the
        // exception passed on.
        std::error_code ec;
        std::filesystem::remove(finalPath, ec);
        throw;
    }
    if (madeConfig) {
        LogInfo("made the default configuration " + published.configUuid + " of " + request.bundle);
    }
    return published;
}

// Identifiers are random texts the service hands out; an assignment to one
// it never handed out would never be asked for.
void RequireHandedOut(Store& store, const char* sql, const char* field, const std::string& uuid) {
    Statement& st = store.Db().Prepared(sql);
    st.Bind(1, std::string_view(uuid));
    const bool found = st.Step();
    // Reset before the throw, so the prepared statement is not left in the middle of its query on
    // either path.
    st.Reset();
    if (!found) {
        throw std::runtime_error(std::string(field) + " \"" + uuid +
                                 "\" is not an identifier this service handed out");
    }
}

// Unsigned values are tested first because is_number_integer is true for them too:
// 18446744073709551615 read as signed would become -1 and seem to fit. 2147483647 passes,
// 2147483648 does not, and a float such as 5.0 is refused.
bool FitsInt32(const json& value) {
    if (value.is_number_unsigned()) return std::in_range<std::int32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::in_range<std::int32_t>(value.get<std::int64_t>());
    return false;
}

// Accepts digits only, from 0 to 2147483647. from_chars skips no spaces and takes no plus sign,
// and the end check refuses "3a"; "-1" parses but is below 0, while "007" gives 7. `whole` is the
// full version text for the message.
std::int64_t ParseVersionPart(std::string_view text, const std::string& whole) {
    std::int64_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > 0x7fffffff) {
        throw std::runtime_error("\"" + whole +
                                 "\" is not a version of three whole numbers (major.minor.review)");
    }
    return value;
}

struct VersionParts {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t review = 0;
};

// Splits at each dot and keeps empty pieces: "1.2.3." gives four parts and is refused for its
// count, while "1..3" gives three and is refused by ParseVersionPart for the empty one.
VersionParts ParseVersion(const std::string& text) {
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    for (;;) {
        const auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() != 3) {
        // The app compares the build's version text with these three numbers
        // and counts a missing part as lower than 0: "1.3" is older than 1.3.0.
        throw std::runtime_error("\"" + text +
                                 "\" is not a version of three whole numbers (major.minor.review)");
    }
    return {ParseVersionPart(parts[0], text), ParseVersionPart(parts[1], text),
            ParseVersionPart(parts[2], text)};
}

}  // namespace

PublishedContent PublishContent(Store& store, const PublishContentRequest& request) {
    std::error_code ec;
    const auto status = std::filesystem::status(request.file, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        throw std::runtime_error(request.file.string() + " is not a readable file");
    }
    const std::uint64_t size = std::filesystem::file_size(request.file, ec);
    // Saves copying a file already known to be too large. A failed size query is ignored and the
    // file may still grow, so Receive counts the bytes again.
    if (!ec && size > kMaxContentSize) {
        throw std::runtime_error(request.file.string() +
                                 " is 4 GiB or larger; the app reads sizes as 32-bit numbers");
    }
    errno = 0;
    std::ifstream in(request.file, std::ios::binary);
    if (!in) {
        const int why = errno;
        throw std::runtime_error(
            "cannot open " + request.file.string() +
            (why != 0 ? ": " + std::string(std::strerror(why)) : std::string()));
    }
    return Publish(store, request, in, request.file.filename().string(), request.file.string());
}

// Publishes bytes from memory under the same rules as a file; request.file is not read.
// originalName matters even when the request gives the type, because a new content takes its
// extension from it.
PublishedContent PublishContentBytes(Store& store, const PublishContentRequest& request,
                                     std::string_view bytes, const std::string& originalName) {
    std::istringstream in{std::string(bytes)};
    return Publish(store, request, in, originalName, "\"" + originalName + "\"");
}

// The input is checked before the transaction opens, so a refused request changes nothing. An
// empty platform becomes "android", and an empty update address becomes the app's store page.
AppVersion PublishAppVersion(Store& store, const PublishAppRequest& request) {
    if (request.bundle.empty()) throw std::runtime_error("name the app (--bundle)");
    const VersionParts parts = ParseVersion(request.version);
    if (!request.uuid.empty() && !IsSafeIdentifier(request.uuid)) {
        throw std::runtime_error("a version UUID may hold only letters, digits and '-' (1 to 64)");
    }
    // The app reads `flag` as a 32-bit int; one record past that range makes
    // it refuse the whole version list.
    if (!std::in_range<std::int32_t>(request.flag)) {
        throw std::runtime_error("the flag " + std::to_string(request.flag) +
                                 " is not a 32-bit whole number");
    }
    AppVersion version;
    version.uuid = request.uuid.empty() ? RandomUuid() : request.uuid;
    version.bundleId = request.bundle;
    version.major = parts.major;
    version.minor = parts.minor;
    version.review = parts.review;
    version.platform = request.platform.empty() ? "android" : request.platform;
    version.flag = request.flag;
    version.updateUrl = request.updateUrl.empty()
                            ? "https://play.google.com/store/apps/details?id=" + request.bundle
                            : request.updateUrl;
    Database::Transaction transaction(store.Db());
    store.PutVersion(version);
    transaction.Commit();
    return version;
}

// Returns the identifier in use, which is random if none was given. The check for an existing one
// shares the transaction with the insert, so both see the same state.
std::string AddConfiguration(Store& store, const std::string& bundle, const std::string& uuid,
                             const std::string& name, bool makeDefault) {
    if (bundle.empty()) throw std::runtime_error("name the app (--bundle)");
    if (!uuid.empty() && !IsSafeIdentifier(uuid)) {
        throw std::runtime_error("a configuration UUID may hold only letters, digits and '-'");
    }
    const std::string id = uuid.empty() ? RandomUuid() : uuid;
    Database::Transaction transaction(store.Db());
    if (store.ConfigExists(id)) throw std::runtime_error("the configuration " + id + " exists");
    store.AddConfig(id, bundle, name, makeDefault);
    transaction.Commit();
    return id;
}

// The configuration and all three identifiers must be known before the assignment is written; an
// unknown one throws and leaves the transaction uncommitted.
void AssignConfiguration(Store& store, const std::string& appUuid, const std::string& osUuid,
                         const std::string& userUuid, const std::string& configUuid) {
    Database::Transaction transaction(store.Db());
    if (!store.ConfigExists(configUuid)) {
        throw std::runtime_error("there is no configuration " + configUuid);
    }
    RequireHandedOut(store, "SELECT 1 FROM app_identities WHERE uuid = ?1", "UUID_app", appUuid);
    RequireHandedOut(store, "SELECT 1 FROM os_identities WHERE uuid = ?1", "UUID_os", osUuid);
    RequireHandedOut(store, "SELECT 1 FROM user_identities WHERE uuid = ?1", "UUID_user", userUuid);
    store.AssignConfig(appUuid, osUuid, userUuid, configUuid);
    transaction.Commit();
}

// Checks each given member against the table and stores the record as one setting. Members may be
// left out, so {} is accepted, and nothing is merged with an earlier record.
void SetGeoIp(Store& store, const std::string& text) {
    // The number is the kind of value expected: 0 text, 1 a number, 2 a 32-bit whole number.
    // latitude takes 45 as well as 45.46, metro_code refuses 0.5, and null fits no kind.
    static const std::map<std::string, int, std::less<>> members = {
        {"ip", 0},          {"country_code", 0}, {"country_name", 0}, {"region_code", 0},
        {"region_name", 0}, {"city", 0},         {"zip_code", 0},     {"time_zone", 0},
        {"latitude", 1},    {"longitude", 1},    {"metro_code", 2}};
    json record;
    try {
        record = json::parse(text);
    } catch (const json::exception& e) {
        // A number too large for a double is refused here too, not only bad text.
        throw std::runtime_error(std::string("the GeoIP record is not valid JSON: ") + e.what());
    }
    if (!record.is_object()) throw std::runtime_error("the GeoIP record must be a JSON object");
    for (auto it = record.begin(); it != record.end(); ++it) {
        const auto member = members.find(it.key());
        if (member == members.end()) {
            throw std::runtime_error("\"" + it.key() + "\" is not a member of the GeoIP record");
        }
        // The app reads metro_code as a 32-bit int and drops the whole record
        // when it does not fit.
        const bool ok = member->second == 0   ? it->is_string()
                        : member->second == 1 ? it->is_number()
                                              : FitsInt32(*it);
        if (!ok) {
            throw std::runtime_error("the GeoIP member \"" + it.key() + "\" must be " +
                                     (member->second == 0   ? "text"
                                      : member->second == 1 ? "a number"
                                                            : "a 32-bit whole number"));
        }
    }
    Database::Transaction transaction(store.Db());
    // The parsed record is stored, not the text as given, so extra spacing is gone and a repeated
    // key appears once.
    store.SetSetting("geoip", record.dump());
    transaction.Commit();
}

// Works in stages: check the input, store the app with its demo configuration, then the version,
// each content and the GeoIP record, every stage committing on its own. Fixed and name-derived
// UUIDs make a repeated seed meet the same entries, and contents with equal bytes come back as
// unchanged.
DemoResult SeedDemo(Store& store, const DemoRequest& request) {
    if (request.bundle.empty()) throw std::runtime_error("name the app (--bundle)");
    // Checked before anything is stored: a refused seed must not leave an app
    // and configuration behind that make the folder "the demo of" that bundle.
    ParseVersion(request.version);
    std::vector<std::filesystem::path> files;
    if (request.contentDir) {
        std::error_code ec;
        for (const auto& item : std::filesystem::directory_iterator(*request.contentDir, ec)) {
            const std::string name = item.path().filename().string();
            if (name.empty() || name[0] == '.' || !item.is_regular_file()) continue;
            // Publishing would name an option this command does not have.
            if (!MimeByExtension().contains(ExtensionOf(name))) {
                throw std::runtime_error("the MIME type of \"" + name + "\" in " +
                                         request.contentDir->string() +
                                         " is not known from its name; rename it or publish it "
                                         "with publish-content --mime");
            }
            files.push_back(item.path());
        }
        // A failed listing also yields no files, so the error is tested first to give the true
        // reason.
        if (ec)
            throw std::runtime_error("cannot list " + request.contentDir->string() + ": " +
                                     ec.message());
        if (files.empty())
            throw std::runtime_error(request.contentDir->string() + " holds no files");
        // Directory order is unspecified; sorting makes the publishing order repeatable.
        std::sort(files.begin(), files.end());
    }
    DemoResult result;
    result.configUuid = kDemoConfigUuid;
    {
        Database::Transaction transaction(store.Db());
        // The demo configuration has one fixed UUID, so a store can hold the demo of one bundle
        // only. Seeding the same bundle again is allowed.
        if (const auto owner = store.ConfigBundle(kDemoConfigUuid);
            owner && *owner != request.bundle) {
            throw std::runtime_error("this data folder holds the demo of " + *owner +
                                     "; seed another app into a fresh data folder");
        }
        store.RegisterApp(request.bundle, request.productName);
        if (!store.ConfigExists(kDemoConfigUuid)) {
            store.AddConfig(kDemoConfigUuid, request.bundle, "demo", true);
        }
        // Runs on each seed, also when the configuration already exists and AddConfig is skipped,
        // so the app returns to the demo configuration if another had become its default.
        store.Db()
            .Prepared("UPDATE apps SET default_config = ?1 WHERE bundle_id = ?2")
            .Bind(1, std::string_view(kDemoConfigUuid))
            .Bind(2, std::string_view(request.bundle))
            .Run();
        transaction.Commit();
    }
    PublishAppRequest version;
    version.bundle = request.bundle;
    version.version = request.version;
    version.updateUrl = request.updateUrl;
    version.uuid = kDemoVersionUuid;
    result.versionUuid = PublishAppVersion(store, version).uuid;

    PublishContentRequest content;
    content.configUuid = kDemoConfigUuid;
    if (request.contentDir) {
        for (const auto& file : files) {
            content.file = file;
            // Stable across seeds and machines: the same file name, the same content.
            content.uuid = NameUuid(request.bundle + "/" + file.filename().string());
            content.mimeType.clear();
            result.contents.push_back(PublishContent(store, content));
        }
    } else {
        for (const auto& file : BuiltInDemoFiles()) {
            content.uuid = file.uuid;
            content.mimeType = file.mimeType;
            result.contents.push_back(PublishContentBytes(store, content, file.bytes, file.name));
        }
    }
    SetGeoIp(store, R"({"ip":"127.0.0.1","country_code":"IT","country_name":"Italy",)"
                    R"("region_code":"25","region_name":"Lombardy","city":"Milan",)"
                    R"("zip_code":"20121","time_zone":"Europe/Rome","latitude":45.4642,)"
                    R"("longitude":9.19,"metro_code":0})");
    return result;
}

// Collects the counts and latest rows into one JSON value first, so the JSON and the text form
// show the same data. With latestRows 0 the counts remain and the text form omits the row
// sections.
void PrintStoreSummary(Store& store, std::ostream& out, int latestRows, bool asJson) {
    // SQLite reads a negative LIMIT as no limit at all.
    if (latestRows < 0) {
        throw std::runtime_error("the number of latest rows must be 0 or more, not " +
                                 std::to_string(latestRows));
    }
    const auto counts = store.TableCounts();
    ordered_json summary;
    summary["tables"] = ordered_json::object();
    summary["latest"] = ordered_json::object();
    // 5 is the length of the heading "table". With a longest name of 12 the heading is followed by
    // 9 spaces and that name by 2, so both numbers columns start after 14 characters.
    std::size_t width = 5;
    for (const auto& count : counts) {
        summary["tables"][count.name] = count.rows;
        width = std::max(width, count.name.size());
    }
    for (const auto& table : StatsTables()) {
        ordered_json rows = ordered_json::array();
        for (const auto& row : store.LatestRows(table.name, latestRows)) {
            ordered_json item = ordered_json::object();
            for (const auto& [column, value] : row) item[column] = value;
            rows.push_back(item);
        }
        summary["latest"][std::string(table.name)] = rows;
    }
    const auto dump = [](const ordered_json& value, int indent) {
        // Bytes that are not valid UTF-8 are replaced with U+FFFD; the default handler would throw
        // at the first such row. An indent of -1 puts a value on one line.
        return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
    };
    if (asJson) {
        out << dump(summary, 2) << "\n";
        return;
    }
    out << "table" << std::string(width - 5 + 2, ' ') << "rows\n";
    for (const auto& count : counts) {
        out << count.name << std::string(width - count.name.size() + 2, ' ') << count.rows << "\n";
    }
    for (const auto& table : StatsTables()) {
        const auto& rows = summary["latest"][std::string(table.name)];
        if (rows.empty()) continue;
        out << "\nlatest " << table.name << " (" << rows.size() << " shown):\n";
        for (const auto& row : rows) out << "  " << dump(row, -1) << "\n";
    }
}

}  // namespace backend
