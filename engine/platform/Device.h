#pragma once
// What the platform reports about the device, the screen and the running
// app, all from one device profile (a JSON file, the runner's --device).
// Every profile key is optional: a missing one falls back to the real host
// (host name, /proc/cpuinfo, /etc/os-release, LANG, ...) or, for the app's
// own identity, to the packaged build's values, which the app sets at start
// with Device::SetPackagedIdentity.
//
//   {"platform": "Android", "deviceType": "Handheld", "language": "Italian",
//    "screen": {"width": 2048, "height": 1536},
//    "app": {"version": "1.3.0"}, "editor": false}
//
// Application, Screen and SystemInfo are the views the app reads; Device
// configures them. Main thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/math/Math.h"
#include "engine/platform/DeviceLanguage.h"

namespace engine {

enum class DeviceType { Unknown = 0, Handheld = 1, Console = 2, Desktop = 3 };
enum class InstallMode {
    Unknown = 0,
    Store = 1,
    DeveloperBuild = 2,
    Adhoc = 3,
    Enterprise = 4,
    Editor = 5
};
enum class ScreenOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    AutoRotation = 5,
    Landscape = LandscapeLeft,
};

const char* DeviceTypeName(DeviceType type);
const char* InstallModeName(InstallMode mode);
const char* ScreenOrientationName(ScreenOrientation orientation);

// Rect is the engine's (engine/math/Math.h).

// The app's identity as the packaged build knows it.
struct PackagedIdentity {
    std::string identifier;
    std::string version;  // the app data asset's APP_VERSION
    std::string productName = "Moravel";
    std::string companyName = "Kelmo";
    InstallMode installMode = InstallMode::DeveloperBuild;
};

// The profile's "location" values as written, for the location service;
// a value the profile leaves out is none.
struct LocationProfile {
    std::optional<bool> enabledByUser;
    std::optional<double> initSeconds;
    std::optional<bool> fails;
    std::optional<double> latitude, longitude, altitude, horizontalAccuracy, timestamp;
};

class Device {
public:
    // Reads a profile file. A file that cannot be read, does not parse or
    // holds a value of the wrong type is refused as a whole: logged with the
    // file, the key or position and the reason; the previous profile stays.
    // Unknown keys are logged as warnings and ignored.
    static bool Load(const std::filesystem::path& path);
    static bool LoadFromText(std::string_view json, const std::string& source = "device profile");
    // Back to no profile: every value from the host and the packaged build.
    static void Reset();

    static void SetPackagedIdentity(PackagedIdentity identity);
    static const PackagedIdentity& Packaged();

    // OpenURL hands addresses to the desktop only when this is set (an
    // interactive real-time run); tests and CI never set it.
    static void SetInteractive(bool interactive);
    static bool IsInteractive();

    static const LocationProfile& Location();
    // The profile's "deviceUniqueIdentifier", when it sets one.
    static std::optional<std::string> UniqueIdOverride();

    // Tests: host files (/proc, /etc, /sys) are read below this folder
    // instead of "/". An empty path means the real root.
    static void SetHostRoot(std::filesystem::path root);
};

class Application {
public:
    static std::string Version();
    static std::string Identifier();
    static std::string ProductName();
    static std::string CompanyName();
    static std::string Platform();
    static InstallMode GetInstallMode();
    static std::string EngineVersion();
    static bool Genuine();
    static bool GenuineCheckAvailable();
    static std::string PersistentDataPath();
    static std::string StreamingAssetsPath();
    // True whenever the engine's frame loop runs.
    static bool IsPlaying();
    // The development-environment flag: only the profile's "editor" key.
    static bool IsEditor();
    static DeviceLanguage SystemLanguage();
    // Logged always; handed to xdg-open only in an interactive run. Only
    // http, https, mailto and market addresses are opened.
    static void OpenURL(const std::string& url);
};

class Screen {
public:
    static int Width();
    static int Height();
    static Rect SafeArea();
    // The orientation asked for; when that is AutoRotation, the one the
    // screen's shape implies (landscape when wider than tall).
    static ScreenOrientation Orientation();
    static ScreenOrientation RequestedOrientation();
    static void SetOrientation(ScreenOrientation orientation);
    static bool AutorotateToPortrait();
    static bool AutorotateToPortraitUpsideDown();
    static bool AutorotateToLandscapeLeft();
    static bool AutorotateToLandscapeRight();
    static void SetAutorotateToPortrait(bool allowed);
    static void SetAutorotateToPortraitUpsideDown(bool allowed);
    static void SetAutorotateToLandscapeLeft(bool allowed);
    static void SetAutorotateToLandscapeRight(bool allowed);
};

class SystemInfo {
public:
    static std::string DeviceModel();
    static std::string DeviceName();
    static DeviceType GetDeviceType();
    static std::string DeviceUniqueIdentifier();
    static int ProcessorCount();
    static int ProcessorFrequency();  // MHz, 0 when unknown
    static std::string ProcessorType();
    static int SystemMemorySize();  // MB
    static int GraphicsDeviceID();
    static std::string GraphicsDeviceName();
    static std::string GraphicsDeviceType();
    static std::string GraphicsDeviceVendor();
    static int GraphicsDeviceVendorID();
    static int GraphicsMemorySize();  // MB
    static std::string OperatingSystem();
};

}  // namespace engine
