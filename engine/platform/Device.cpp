/*
 * Answers questions about the application, screen and hardware of the device the program appears
 * to run on. Many answers come from a loaded JSON profile first, then from the packaged identity,
 * a fixed default or a probe of the Linux host. The probe reads files below /proc, /sys and /etc,
 * or below a substitute root, on first need and is kept until the root is set again. A profile is
 * parsed completely before it replaces the current one. All of this lives in file-level globals
 * without locks.
 */
#include "engine/platform/Device.h"

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/json/JsonRecord.h"
#include "engine/platform/Files.h"

// POSIX leaves it to the program to declare this. OpenURL passes it on so that the started process
// inherits the environment.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace engine {

namespace {

constexpr const char* kEngineVersion = "1.0.0";
// Screen size reported when no connected display gives a usable mode; HostInfo starts with it and
// ProbeGraphics may replace it.
constexpr int kHeadlessWidth = 1920;
constexpr int kHeadlessHeight = 1080;

// An empty optional means the profile did not mention the value, which makes the getter fall back.
// An empty text or a false that was given is kept as an answer.
struct Profile {
    std::optional<std::string> platform;
    std::optional<DeviceType> deviceType;
    std::optional<std::string> deviceModel, deviceName;
    std::optional<DeviceLanguage> language;
    std::optional<int> width, height;
    std::optional<Rect> safeArea;
    std::optional<std::string> identifier, version, productName, companyName;
    std::optional<InstallMode> installMode;
    LocationProfile location;
    std::optional<std::string> uniqueId;
    std::optional<bool> editor;
};

// Orientation() decides from `requested` and the screen's shape; the four flags are stored for
// their own getters.
struct ScreenState {
    ScreenOrientation requested = ScreenOrientation::AutoRotation;
    bool portrait = true, portraitUpsideDown = true, landscapeLeft = true, landscapeRight = true;
};

// What the probe found. In the numbers other than the screen size, 0 means not found.
struct HostInfo {
    std::string hostName;
    std::string model;
    std::string machineId;
    int processorCount = 0;
    int processorMhz = 0;
    std::string processorType;
    int memoryMb = 0;
    std::string osText;
    int screenWidth = kHeadlessWidth, screenHeight = kHeadlessHeight;
    int gpuId = 0, gpuVendorId = 0, gpuMemoryMb = 0;
    std::string gpuName, gpuVendor;
};

Profile g_Profile;
PackagedIdentity g_Packaged;
ScreenState g_Screen;
bool g_Interactive = false;
// Empty means the live system's "/".
fs::path g_HostRoot;
// Empty until Host() first needs it, and emptied again by SetHostRoot.
std::optional<HostInfo> g_Host;
// Processes started by OpenURL that waitpid has not yet collected.
std::vector<pid_t> g_Openers;

// --- names ----------------------------------------------------------------

constexpr std::array<const char*, 4> kDeviceTypes = {"Unknown", "Handheld", "Console", "Desktop"};
// In this table and its neighbours the index is the enum's numeric value, so entries must stay in
// the enum's order. The same texts are the spellings a profile must use.
constexpr std::array<const char*, 6> kInstallModes = {"Unknown", "Store",      "DeveloperBuild",
                                                      "Adhoc",   "Enterprise", "Editor"};
constexpr std::array<const char*, 6> kOrientations = {
    "Unknown", "Portrait", "PortraitUpsideDown", "LandscapeLeft", "LandscapeRight", "AutoRotation"};

template <size_t N>
const char* NameAt(const std::array<const char*, N>& names, int i) {
    // The bounds check makes an enum value cast from an arbitrary number print as "Unknown"
    // instead of reading past the table.
    return i >= 0 && i < static_cast<int>(N) ? names[i] : "Unknown";
}

// The match is exact, including case: "Handheld" is found, "handheld" is not. E cannot be deduced
// from the arguments, so the caller names it.
template <class E, size_t N>
std::optional<E> FromName(const std::array<const char*, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<E>(i);
    return std::nullopt;
}

// Lists the accepted names for an error message, as in "Unknown, Handheld, Console, Desktop".
template <size_t N>
std::string Expected(const std::array<const char*, N>& names) {
    std::string out;
    for (size_t i = 0; i < N; ++i) out += (i ? ", " : "") + std::string(names[i]);
    return out;
}

// --- host -----------------------------------------------------------------

std::string ReadHostFile(std::string_view relative) {
    // `relative` must not begin with a slash: joining an absolute path would discard g_HostRoot
    // and read the live system.
    fs::path p = (g_HostRoot.empty() ? fs::path("/") : g_HostRoot) / relative;
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives the same empty text as an empty one, and callers treat
    // both as "not there" and try their next source.
    if (!in) return {};
    std::ostringstream s;
    // Reads to the end of the stream instead of asking for a size first, as files in /proc report
    // a size of 0.
    s << in.rdbuf();
    return s.str();
}

// Strips NUL bytes as well as white space, since device-tree texts end with one. The casts are
// needed because std::isspace is undefined for negative char values.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (std::isspace(static_cast<unsigned char>(s[b])) || s[b] == '\0')) ++b;
    while (e > b && (std::isspace(static_cast<unsigned char>(s[e - 1])) || s[e - 1] == '\0')) --e;
    return std::string(s.substr(b, e - b));
}

// "key : value" lines of /proc/cpuinfo and /proc/meminfo.
std::vector<std::pair<std::string, std::string>> KeyValueLines(const std::string& text,
                                                               char separator) {
    // A vector rather than a map, because /proc/cpuinfo repeats its keys for each processor and
    // ProbeHost counts them.
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(separator);
        // Skips lines such as the blank ones between processors. The split is at the first
        // separator, so later ones stay in the value.
        if (at == std::string::npos) continue;
        out.emplace_back(Trim(std::string_view(line).substr(0, at)),
                         Trim(std::string_view(line).substr(at + 1)));
    }
    return out;
}

// Gives the first entry with this key, without the surrounding quotes that os-release files may
// put around a value, or an empty text when the key is missing.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
    for (auto& [k, v] : KeyValueLines(text, '=')) {
        if (k != key) continue;
        std::string value = v;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// Names for common PCI vendor ids. Null for others makes ProbeGraphics show the number itself.
const char* VendorName(int id) {
    switch (id) {
        case 0x8086:
            return "Intel";
        case 0x10de:
            return "NVIDIA";
        case 0x1002:
            return "AMD";
        case 0x1af4:
            return "Red Hat (virtio)";
        case 0x15ad:
            return "VMware";
        case 0x1234:
            return "QEMU";
        case 0x13b5:
            return "ARM";
        case 0x5143:
            return "Qualcomm";
        default:
            return nullptr;
    }
}

// std::stoul with base 16 accepts the "0x" prefix, so "0x8086\n" gives 32902. Empty or unreadable
// text throws and becomes 0, which callers take as "no id".
int HexValue(const std::string& text) {
    try {
        return static_cast<int>(std::stoul(Trim(text), nullptr, 16));
    } catch (const std::exception&) {
        return 0;
    }
}

// Fills in the graphics card and the screen size from two separate searches, so the display found
// need not belong to the card found.
void ProbeGraphics(HostInfo& h) {
    fs::path drm = (g_HostRoot.empty() ? fs::path("/") : g_HostRoot) / "sys/class/drm";
    std::error_code ec;
    std::vector<std::string> cards, connectors;
    // With `ec`, a missing directory gives an empty loop instead of an exception, as on a machine
    // without graphics.
    for (const auto& entry : fs::directory_iterator(drm, ec)) {
        std::string name = entry.path().filename().string();
        // "card0" is a card and "card0-HDMI-A-1" one of its connectors; the hyphen tells them
        // apart. Entries such as "renderD128" are passed over.
        if (name.rfind("card", 0) != 0) continue;
        (name.find('-') == std::string::npos ? cards : connectors).push_back(name);
    }
    // Directory order is unspecified, so sorting makes repeated probes of the same machine choose
    // the same card and display.
    std::sort(cards.begin(), cards.end());
    std::sort(connectors.begin(), connectors.end());
    for (const auto& card : cards) {
        std::string base = "sys/class/drm/" + card + "/device/";
        int vendor = HexValue(ReadHostFile(base + "vendor"));
        // Cards without a readable vendor id are passed over; the first one with an id is used and
        // ends the loop.
        if (vendor == 0) continue;
        h.gpuVendorId = vendor;
        h.gpuId = HexValue(ReadHostFile(base + "device"));
        const char* vendorName = VendorName(vendor);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04x", vendor);
        // Copies the text out of `hex` before the next call overwrites the buffer with the device
        // id. Vendor 0x8086 with device 0x9a49 becomes "Intel graphics device 0x9a49".
        h.gpuVendor = vendorName ? vendorName : hex;
        std::snprintf(hex, sizeof hex, "0x%04x", h.gpuId);
        h.gpuName = h.gpuVendor + " graphics device " + hex;
        // The file holds bytes: 8589934592 becomes 8192 MB. Where a driver does not provide it,
        // the size stays 0.
        std::string vram = Trim(ReadHostFile(base + "mem_info_vram_total"));
        if (!vram.empty())
            h.gpuMemoryMb = static_cast<int>(std::atoll(vram.c_str()) / (1024 * 1024));
        break;
    }
    for (const auto& connector : connectors) {
        std::string base = "sys/class/drm/" + connector + "/";
        if (Trim(ReadHostFile(base + "status")) != "connected") continue;
        std::istringstream modes(ReadHostFile(base + "modes"));
        std::string first;
        int w = 0, hgt = 0;
        // Takes the first listed mode. "1920x1080i" still reads as 1920 by 1080 because sscanf
        // stops after the second number. Without a usable mode the search goes on to the next
        // connector.
        if (std::getline(modes, first) && std::sscanf(first.c_str(), "%dx%d", &w, &hgt) == 2 &&
            w > 0 && hgt > 0) {
            h.screenWidth = w;
            h.screenHeight = hgt;
            break;
        }
    }
}

// Tries the sources for each value in turn, ending in a placeholder where one is needed. With a
// substitute root the calls that ask the running system are skipped, so the result depends on that
// tree alone.
HostInfo ProbeHost() {
    HostInfo h;
    h.hostName = Trim(ReadHostFile("proc/sys/kernel/hostname"));
    if (h.hostName.empty() && g_HostRoot.empty()) {
        // The zeroed buffer and the byte held back keep the name terminated even if gethostname
        // cuts it short.
        char buf[256] = {};
        if (::gethostname(buf, sizeof buf - 1) == 0) h.hostName = buf;
    }
    if (h.hostName.empty()) h.hostName = "localhost";

    std::string vendor = Trim(ReadHostFile("sys/devices/virtual/dmi/id/sys_vendor"));
    std::string product = Trim(ReadHostFile("sys/devices/virtual/dmi/id/product_name"));
    // The vendor is put in front unless the product name already starts with it: "Acme" and "Book
    // 5" give "Acme Book 5", while "Acme Book 5" stays as it is.
    if (!product.empty())
        h.model =
            vendor.empty() || product.rfind(vendor, 0) == 0 ? product : vendor + " " + product;
    if (h.model.empty()) h.model = Trim(ReadHostFile("proc/device-tree/model"));
    if (h.model.empty()) h.model = "PC";

    h.machineId = Trim(ReadHostFile("etc/machine-id"));
    // If this is empty too, DeviceUniqueIdentifier builds its id from the host name and model.
    if (h.machineId.empty()) h.machineId = Trim(ReadHostFile("var/lib/dbus/machine-id"));

    double maxMhz = 0;
    std::string armDescription;
    // Keys are case-sensitive: "processor" opens each logical CPU's block and is counted, while
    // "Processor" is a description found on some ARM kernels.
    for (auto& [k, v] : KeyValueLines(ReadHostFile("proc/cpuinfo"), ':')) {
        if (k == "processor") ++h.processorCount;
        if (k == "model name" && h.processorType.empty()) h.processorType = v;
        if ((k == "Hardware" || k == "Processor") && armDescription.empty()) armDescription = v;
        if (k == "cpu MHz") maxMhz = std::max(maxMhz, std::atof(v.c_str()));
    }
    // Used after the loop so that a "model name" wins wherever it stands in the file.
    if (h.processorType.empty()) h.processorType = armDescription;
    if (h.processorType.empty()) h.processorType = "Unknown processor";
    // Covers a cpuinfo without "processor" lines.
    if (h.processorCount == 0 && g_HostRoot.empty())
        h.processorCount = static_cast<int>(std::thread::hardware_concurrency());
    std::string maxKhz = Trim(ReadHostFile("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    // The rated maximum of the first CPU, in kHz, replaces the highest momentary clock from
    // cpuinfo: 3600000 becomes 3600 MHz.
    if (!maxKhz.empty()) maxMhz = std::atof(maxKhz.c_str()) / 1000.0;
    h.processorMhz = static_cast<int>(std::lround(maxMhz));

    // The value looks like "16384000 kB"; atoll stops at the space and the division gives 16000
    // MB.
    for (auto& [k, v] : KeyValueLines(ReadHostFile("proc/meminfo"), ':'))
        if (k == "MemTotal") h.memoryMb = static_cast<int>(std::atoll(v.c_str()) / 1024);

    std::string osRelease = ReadHostFile("etc/os-release");
    if (osRelease.empty()) osRelease = ReadHostFile("usr/lib/os-release");
    std::string pretty = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (pretty.empty()) pretty = OsReleaseValue(osRelease, "NAME");
    std::string kernel = Trim(ReadHostFile("proc/sys/kernel/osrelease"));
    // Joined with the distribution's name this reads like "Some OS 1, Linux 6.1.0"; either part
    // may be missing.
    std::string linux = kernel.empty() ? "Linux" : "Linux " + kernel;
    h.osText = pretty.empty() ? linux : pretty + ", " + linux;

    ProbeGraphics(h);
    return h;
}

// Probes once and then returns the stored result. The reference must not be kept across
// SetHostRoot, which destroys it.
const HostInfo& Host() {
    if (!g_Host) g_Host = ProbeHost();
    return *g_Host;
}

// Maps a POSIX locale name ("it_IT.UTF-8", "pt_BR", "zh_TW") to the
// platform's language list.
DeviceLanguage LanguageFromLocale(std::string_view locale) {
    // Drops the encoding and modifier: "it_IT.UTF-8" becomes "it_IT", then code "it" and region
    // "IT".
    std::string lang(locale.substr(0, locale.find_first_of(".@")));
    if (lang.empty() || lang == "C" || lang == "POSIX") return DeviceLanguage::English;
    std::string code = lang.substr(0, lang.find_first_of("_-"));
    // The size test matters for a bare "it": substr from one past its end would throw.
    std::string region = code.size() < lang.size() ? lang.substr(code.size() + 1) : "";
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (code == "zh") {
        if (region == "TW" || region == "HK" || region == "MO" || region == "Hant")
            return DeviceLanguage::ChineseTraditional;
        return DeviceLanguage::ChineseSimplified;
    }
    // Several codes may share a language, among them the older "iw" and "in" beside "he" and "id".
    // Keys are lower case because `code` was lowered above.
    static const std::map<std::string, DeviceLanguage> kCodes = {
        {"af", DeviceLanguage::Afrikaans},     {"ar", DeviceLanguage::Arabic},
        {"eu", DeviceLanguage::Basque},        {"be", DeviceLanguage::Belarusian},
        {"bg", DeviceLanguage::Bulgarian},     {"ca", DeviceLanguage::Catalan},
        {"cs", DeviceLanguage::Czech},         {"da", DeviceLanguage::Danish},
        {"nl", DeviceLanguage::Dutch},         {"en", DeviceLanguage::English},
        {"et", DeviceLanguage::Estonian},      {"fo", DeviceLanguage::Faroese},
        {"fi", DeviceLanguage::Finnish},       {"fr", DeviceLanguage::French},
        {"de", DeviceLanguage::German},        {"el", DeviceLanguage::Greek},
        {"he", DeviceLanguage::Hebrew},        {"iw", DeviceLanguage::Hebrew},
        {"hu", DeviceLanguage::Hungarian},     {"is", DeviceLanguage::Icelandic},
        {"id", DeviceLanguage::Indonesian},    {"in", DeviceLanguage::Indonesian},
        {"it", DeviceLanguage::Italian},       {"ja", DeviceLanguage::Japanese},
        {"ko", DeviceLanguage::Korean},        {"lv", DeviceLanguage::Latvian},
        {"lt", DeviceLanguage::Lithuanian},    {"nb", DeviceLanguage::Norwegian},
        {"nn", DeviceLanguage::Norwegian},     {"no", DeviceLanguage::Norwegian},
        {"pl", DeviceLanguage::Polish},        {"pt", DeviceLanguage::Portuguese},
        {"ro", DeviceLanguage::Romanian},      {"ru", DeviceLanguage::Russian},
        {"sh", DeviceLanguage::SerboCroatian}, {"sr", DeviceLanguage::SerboCroatian},
        {"hr", DeviceLanguage::SerboCroatian}, {"bs", DeviceLanguage::SerboCroatian},
        {"sk", DeviceLanguage::Slovak},        {"sl", DeviceLanguage::Slovenian},
        {"es", DeviceLanguage::Spanish},       {"sv", DeviceLanguage::Swedish},
        {"th", DeviceLanguage::Thai},          {"tr", DeviceLanguage::Turkish},
        {"uk", DeviceLanguage::Ukrainian},     {"vi", DeviceLanguage::Vietnamese},
        {"hi", DeviceLanguage::Hindi},
    };
    // A code not in the list gives Unknown, unlike an empty or "C" locale, which gives English.
    auto it = kCodes.find(code);
    return it == kCodes.end() ? DeviceLanguage::Unknown : it->second;
}

// The locale that names the language of messages, in the order the C
// library looks them up.
DeviceLanguage HostLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable set to an empty text counts as unset and the next one is tried. The first
        // with content decides.
        if (!v || !*v) continue;
        // LANGUAGE, a priority list, only counts when a real locale is set.
        if (std::string_view(v) != "C" && std::string_view(v) != "POSIX") {
            if (const char* list = std::getenv("LANGUAGE"); list && *list) {
                std::string_view first(list);
                // "de:en" gives "de". If the list starts with a colon the first entry is empty and
                // the locale variable is used instead.
                first = first.substr(0, first.find(':'));
                if (!first.empty()) return LanguageFromLocale(first);
            }
        }
        return LanguageFromLocale(v);
    }
    return DeviceLanguage::English;
}

// A stable id that does not hand out the machine id itself.
std::string HashedId(const std::string& seed) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The text in front is part of the hashed input, so changing it changes the id of each device
    // that has no id in its profile.
    std::string input = "Moravel device identifier:" + seed;
    EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two hex digits, so the limit of 40 characters uses the first 20 of SHA-256's
    // 32 bytes.
    for (unsigned int i = 0; i < len && out.size() < 40; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// --- profile parsing --------------------------------------------------------

struct ProfileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Typed access to one JSON object. Absent and null keys give an empty optional, while a value of
// the wrong type throws ProfileError naming the full key, such as "screen.safeArea.x". Each key
// asked for is remembered so that Unused can report the rest.
class Reader {
public:
    Reader(const json& object, std::string prefix)
        : m_Object(object), m_Prefix(std::move(prefix)) {}

    std::optional<std::string> Text(const char* key) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        // Numbers are not converted: a version must be written "1.2" with quotes.
        if (!v->is_string()) Fail(key, "expected a text");
        return v->get<std::string>();
    }
    std::optional<bool> Bool(const char* key) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) Fail(key, "expected true or false");
        return v->get<bool>();
    }
    std::optional<double> Number(const char* key) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        if (!v->is_number()) Fail(key, "expected a number");
        return v->get<double>();
    }
    // A number the platform hands on as a float: one past float's range
    // would not convert (undefined behaviour).
    std::optional<double> FloatNumber(const char* key) {
        auto v = Number(key);
        if (v && std::isfinite(*v) &&
            std::fabs(*v) > static_cast<double>(std::numeric_limits<float>::max()))
            Fail(key, "number out of range");
        return v;
    }
    std::optional<int> PositiveInt(const char* key) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        // The type is tested first, so the conversions after it see integers. 1920.0 is refused
        // because JSON parsing makes it a floating-point value; the upper limit is 1000000.
        if (!v->is_number_integer() || v->get<long long>() <= 0 || v->get<long long>() > 1000000)
            Fail(key, "expected a whole number of pixels above 0");
        return v->get<int>();
    }
    template <class E, size_t N>
    std::optional<E> Name(const char* key, const std::array<const char*, N>& names) {
        auto text = Text(key);
        if (!text) return std::nullopt;
        auto value = FromName<E>(names, *text);
        if (!value) Fail(key, "unknown value \"" + *text + "\" (expected " + Expected(names) + ")");
        return value;
    }
    std::optional<Reader> Object(const char* key) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        if (!v->is_object()) Fail(key, "expected an object");
        // The nested reader has its own list of keys taken, so the caller must ask it for Unused
        // separately, as ParseProfile does.
        return Reader(*v, m_Prefix + key + ".");
    }
    [[noreturn]] void Fail(const std::string& key, const std::string& why) const {
        throw ProfileError("\"" + m_Prefix + key + "\": " + why);
    }
    // Keys nobody asked for: most likely a typo in the profile.
    std::vector<std::string> Unused() const {
        // Meaningful once all expected keys have been read; a key read later would be listed as
        // unknown.
        std::vector<std::string> out;
        for (auto it = m_Object.begin(); it != m_Object.end(); ++it)
            if (std::find(m_Taken.begin(), m_Taken.end(), it.key()) == m_Taken.end())
                out.push_back(m_Prefix + it.key());
        return out;
    }

private:
    const json* Take(const char* key) {
        // Recorded before the lookup, so a known key whose value is null is not reported as
        // unknown.
        m_Taken.emplace_back(key);
        auto it = m_Object.find(key);
        if (it == m_Object.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // A reference, not a copy: the parsed document must outlive the reader and those made from it
    // by Object.
    const json& m_Object;
    std::string m_Prefix;
    std::vector<std::string> m_Taken;
};

// Builds a new profile without touching the globals. The first bad value throws, while unknown
// keys are gathered in `unknown` for the caller to warn about.
Profile ParseProfile(const json& root, std::vector<std::string>& unknown) {
    if (!root.is_object()) throw ProfileError("the profile must be a JSON object");
    Profile p;
    Reader r(root, "");
    p.platform = r.Text("platform");
    p.deviceType = r.Name<DeviceType>("deviceType", kDeviceTypes);
    p.deviceModel = r.Text("deviceModel");
    p.deviceName = r.Text("deviceName");
    if (auto lang = r.Text("language")) {
        p.language = DeviceLanguageFromName(*lang);
        if (!p.language) r.Fail("language", "unknown language \"" + *lang + "\"");
    }
    if (auto screen = r.Object("screen")) {
        p.width = screen->PositiveInt("width");
        p.height = screen->PositiveInt("height");
        // A safeArea is kept even when the profile gives no width or height, since the screen size
        // may come from the host.
        if (auto safe = screen->Object("safeArea")) {
            Rect rect;
            rect.x = static_cast<float>(safe->FloatNumber("x").value_or(0));
            rect.y = static_cast<float>(safe->FloatNumber("y").value_or(0));
            // A partial safe area fills in the screen's own size once known.
            rect.width = static_cast<float>(safe->FloatNumber("width").value_or(-1));
            // -1 marks a size that was not given; Screen::SafeArea replaces a negative size with
            // the space that remains.
            rect.height = static_cast<float>(safe->FloatNumber("height").value_or(-1));
            p.safeArea = rect;
            for (auto& k : safe->Unused()) unknown.push_back(k);
        }
        for (auto& k : screen->Unused()) unknown.push_back(k);
    }
    if (auto app = r.Object("app")) {
        p.identifier = app->Text("identifier");
        p.version = app->Text("version");
        p.productName = app->Text("productName");
        p.companyName = app->Text("companyName");
        p.installMode = app->Name<InstallMode>("installMode", kInstallModes);
        for (auto& k : app->Unused()) unknown.push_back(k);
    }
    if (auto loc = r.Object("location")) {
        p.location.enabledByUser = loc->Bool("enabledByUser");
        // This and the timestamp are read as plain doubles, without the float range check used for
        // the coordinates.
        p.location.initSeconds = loc->Number("initSeconds");
        p.location.fails = loc->Bool("fails");
        p.location.latitude = loc->FloatNumber("latitude");
        p.location.longitude = loc->FloatNumber("longitude");
        p.location.altitude = loc->FloatNumber("altitude");
        p.location.horizontalAccuracy = loc->FloatNumber("horizontalAccuracy");
        p.location.timestamp = loc->Number("timestamp");
        for (auto& k : loc->Unused()) unknown.push_back(k);
    }
    p.uniqueId = r.Text("deviceUniqueIdentifier");
    // The service keys the device's hardware record by it and refuses one
    // without it, so every upload would fail and be sent again for ever.
    if (p.uniqueId && p.uniqueId->empty())
        r.Fail("deviceUniqueIdentifier", "an empty text identifies no device");
    p.editor = r.Bool("editor");
    for (auto& k : r.Unused()) unknown.push_back(k);
    return p;
}

// Goes through Screen, so a size from the profile counts before the host's. A square screen is not
// portrait.
bool IsPortraitShape() {
    return Screen::Height() > Screen::Width();
}

// With WNOHANG, waitpid returns 0 for a process still running, which is kept. An ended one, or an
// error, gives another value and is dropped. Without this call, finished openers would remain as
// zombies.
void ReapOpeners() {
    std::erase_if(g_Openers, [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

// Gives the reason for refusing an address, or nothing when it may be opened.
std::optional<std::string> RefuseUrl(const std::string& url) {
    for (char ch : url) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) return "control character in address";
    }
    std::string lower;
    for (char ch : url) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* scheme : {"http://", "https://", "mailto:", "market://"})
        if (lower.rfind(scheme, 0) == 0) return std::nullopt;
    return "not an http, https, mailto or market address";
}

}  // namespace

const char* DeviceTypeName(DeviceType type) {
    return NameAt(kDeviceTypes, static_cast<int>(type));
}
const char* InstallModeName(InstallMode mode) {
    return NameAt(kInstallModes, static_cast<int>(mode));
}
const char* ScreenOrientationName(ScreenOrientation orientation) {
    return NameAt(kOrientations, static_cast<int>(orientation));
}

// --- Device -----------------------------------------------------------------

bool Device::Load(const fs::path& path) {
    std::error_code ec;
    // The error_code overloads do not throw, and this test comes first so that the log can tell a
    // missing path from a directory.
    if (!fs::is_regular_file(path, ec)) {
        Log::Error("Device profile \"" + path.string() +
                   "\": " + (fs::exists(path, ec) ? "not a regular file" : "no such file"));
        return false;
    }
    auto text = Files::ReadAll(path);
    if (!text) {
        Log::Error("Device profile \"" + path.string() + "\": could not be read");
        return false;
    }
    return LoadFromText(*text, path.string());
}

// `source` merely labels the log messages; Load passes the file's path.
bool Device::LoadFromText(std::string_view text, const std::string& source) {
    json root;
    try {
        json_detail::RefuseNulByte(text);
        root = json::parse(text);
    } catch (const json::exception& e) {
        // Not only parse errors: a number too large for a double is out_of_range.
        Log::Error("Device profile \"" + source + "\": not valid JSON: " + e.what());
        return false;
    } catch (const json_detail::ReadError& e) {
        Log::Error("Device profile \"" + source + "\": not valid JSON: " + e.what());
        return false;
    }
    std::vector<std::string> unknown;
    try {
        // ParseProfile returns before the assignment happens, so a failed load leaves the earlier
        // profile in force. A successful one replaces it as a whole; values are not merged.
        g_Profile = ParseProfile(root, unknown);
    } catch (const ProfileError& e) {
        Log::Error("Device profile \"" + source + "\": " + e.what());
        return false;
    }
    for (auto& k : unknown)
        Log::Warning("Device profile \"" + source + "\": unknown key \"" + k + "\" ignored");
    return true;
}

// The packaged identity, host root, cached probe and started openers are left as they are.
void Device::Reset() {
    g_Profile = {};
    g_Screen = {};
    g_Interactive = false;
}

void Device::SetPackagedIdentity(PackagedIdentity identity) {
    g_Packaged = std::move(identity);
}
const PackagedIdentity& Device::Packaged() {
    return g_Packaged;
}
void Device::SetInteractive(bool interactive) {
    g_Interactive = interactive;
}
bool Device::IsInteractive() {
    return g_Interactive;
}
const LocationProfile& Device::Location() {
    return g_Profile.location;
}

// Dropping the cached probe makes the next Host() call read from the new root, even if the same
// path is set again.
void Device::SetHostRoot(fs::path root) {
    g_HostRoot = std::move(root);
    g_Host.reset();
}

// --- Application --------------------------------------------------------------

std::string Application::Version() {
    // The packaged version is used when the profile has none; an empty text in the profile still
    // counts as given. The getters below follow the same rule.
    return g_Profile.version.value_or(g_Packaged.version);
}
std::string Application::Identifier() {
    return g_Profile.identifier.value_or(g_Packaged.identifier);
}
std::string Application::ProductName() {
    return g_Profile.productName.value_or(g_Packaged.productName);
}
std::string Application::CompanyName() {
    return g_Profile.companyName.value_or(g_Packaged.companyName);
}
std::string Application::Platform() {
    return g_Profile.platform.value_or("Linux");
}
InstallMode Application::GetInstallMode() {
    return g_Profile.installMode.value_or(g_Packaged.installMode);
}
std::string Application::EngineVersion() {
    return kEngineVersion;
}
bool Application::Genuine() {
    return true;
}
bool Application::GenuineCheckAvailable() {
    return false;
}
std::string Application::PersistentDataPath() {
    return Files::DataFolder().string();
}
std::string Application::StreamingAssetsPath() {
    return Files::AssetsFolder().string();
}
bool Application::IsPlaying() {
    Engine* e = Engine::TryGet();
    // TryGet may give null, in which case nothing is playing.
    return e && e->IsPlaying();
}
bool Application::IsEditor() {
    return g_Profile.editor.value_or(false);
}
DeviceLanguage Application::SystemLanguage() {
    // A conditional instead of value_or, so the environment is read only when the profile names no
    // language.
    return g_Profile.language ? *g_Profile.language : HostLanguage();
}

// Each request is logged and checked even when not interactive, so a run without a user still
// shows refused addresses. Only an interactive run starts a program.
void Application::OpenURL(const std::string& url) {
    Log::Info("Application.OpenURL: " + url);
    if (auto why = RefuseUrl(url)) {
        Log::Warning("Application.OpenURL: not opened \"" + url + "\": " + *why);
        return;
    }
    if (!g_Interactive) return;
    // Openers that ended since the last call are collected here, which keeps the list from growing
    // with each address opened.
    ReapOpeners();
    pid_t pid = 0;
    std::string program = "xdg-open";
    // The address is handed over as one argument with no shell in between, so characters such as &
    // or ; keep their plain meaning. The casts fit the signature, which takes char pointers; the
    // list must end in null.
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    // Returns the error number itself rather than setting errno, hence ErrorText(rc). The program
    // is looked up in PATH.
    int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        Log::Error("Application.OpenURL: could not start xdg-open for \"" + url +
                   "\": " + Files::ErrorText(rc));
        return;
    }
    // The process is not waited for, so the caller goes on at once; the pid is kept for
    // ReapOpeners.
    g_Openers.push_back(pid);
}

// --- Screen ---------------------------------------------------------------------

int Screen::Width() {
    // value_or evaluates its argument first, so the host is probed here even when the profile
    // gives the width.
    return g_Profile.width.value_or(Host().screenWidth);
}
int Screen::Height() {
    return g_Profile.height.value_or(Host().screenHeight);
}
Rect Screen::SafeArea() {
    Rect full{0, 0, static_cast<float>(Width()), static_cast<float>(Height())};
    if (!g_Profile.safeArea) return full;
    Rect r = *g_Profile.safeArea;
    // On a screen 2400 high, a safe area with y = 100 and no height gets 2300. Sizes that were
    // given are used unchanged.
    if (r.width < 0) r.width = full.width - r.x;
    if (r.height < 0) r.height = full.height - r.y;
    return r;
}
ScreenOrientation Screen::Orientation() {
    // An explicit request wins over the shape. With AutoRotation, 1080 by 1920 gives Portrait and
    // 1920 by 1080 gives LandscapeLeft.
    if (g_Screen.requested != ScreenOrientation::AutoRotation) return g_Screen.requested;
    return IsPortraitShape() ? ScreenOrientation::Portrait : ScreenOrientation::LandscapeLeft;
}
ScreenOrientation Screen::RequestedOrientation() {
    return g_Screen.requested;
}
void Screen::SetOrientation(ScreenOrientation orientation) {
    g_Screen.requested = orientation;
}
bool Screen::AutorotateToPortrait() {
    return g_Screen.portrait;
}
bool Screen::AutorotateToPortraitUpsideDown() {
    return g_Screen.portraitUpsideDown;
}
bool Screen::AutorotateToLandscapeLeft() {
    return g_Screen.landscapeLeft;
}
bool Screen::AutorotateToLandscapeRight() {
    return g_Screen.landscapeRight;
}
void Screen::SetAutorotateToPortrait(bool allowed) {
    g_Screen.portrait = allowed;
}
void Screen::SetAutorotateToPortraitUpsideDown(bool allowed) {
    g_Screen.portraitUpsideDown = allowed;
}
void Screen::SetAutorotateToLandscapeLeft(bool allowed) {
    g_Screen.landscapeLeft = allowed;
}
void Screen::SetAutorotateToLandscapeRight(bool allowed) {
    g_Screen.landscapeRight = allowed;
}

// --- SystemInfo -------------------------------------------------------------------

std::string SystemInfo::DeviceModel() {
    return g_Profile.deviceModel.value_or(Host().model);
}
std::string SystemInfo::DeviceName() {
    return g_Profile.deviceName.value_or(Host().hostName);
}
DeviceType SystemInfo::GetDeviceType() {
    return g_Profile.deviceType.value_or(DeviceType::Desktop);
}
// Empty tells the caller that the profile sets no id, which DeviceUniqueIdentifier alone would not
// reveal.
std::optional<std::string> Device::UniqueIdOverride() {
    return g_Profile.uniqueId;
}

std::string SystemInfo::DeviceUniqueIdentifier() {
    // A profile's id is returned as written, without hashing.
    if (g_Profile.uniqueId) return *g_Profile.uniqueId;
    const HostInfo& h = Host();
    // Without a machine id, the id depends on host name and model, so renaming the host changes
    // it.
    return HashedId(h.machineId.empty() ? h.hostName + "/" + h.model : h.machineId);
}
int SystemInfo::ProcessorCount() {
    // May be 0 under a substitute root whose cpuinfo lists no processors.
    return Host().processorCount;
}
int SystemInfo::ProcessorFrequency() {
    // In MHz, 0 when the host gives no clock.
    return Host().processorMhz;
}
std::string SystemInfo::ProcessorType() {
    return Host().processorType;
}
int SystemInfo::SystemMemorySize() {
    return Host().memoryMb;
}
int SystemInfo::GraphicsDeviceID() {
    return Host().gpuId;
}
std::string SystemInfo::GraphicsDeviceName() {
    // The name is empty when no card with a vendor id was found; the vendor text is then empty and
    // the ids are 0.
    return Host().gpuName.empty() ? "Null Device" : Host().gpuName;
}
// Nothing is drawn, so no graphics interface is in use.
std::string SystemInfo::GraphicsDeviceType() {
    return "Null";
}
std::string SystemInfo::GraphicsDeviceVendor() {
    return Host().gpuVendor;
}
int SystemInfo::GraphicsDeviceVendorID() {
    return Host().gpuVendorId;
}
int SystemInfo::GraphicsMemorySize() {
    return Host().gpuMemoryMb;
}
std::string SystemInfo::OperatingSystem() {
    return Host().osText;
}

}  // namespace engine
