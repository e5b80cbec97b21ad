#pragma once
// Deployment settings: the values a deployment supplies with the build
// (backend base URL, registered bundle identifier, GeoIP URL, outside
// links, ...). They live in one packaged file, "<assets>/settings.json", a
// flat JSON object of texts and numbers whose addresses point at the
// reference backend on loopback until a deployment puts its own. The
// runner's "--setting NAME=VALUE" overrides one of them for the run.
//
// No host name or address is written in code: code asks for a setting by
// the name the system gives it.
//
//   std::string base = DeploySettings::Get("apiBaseUrl");
//   double timeout = DeploySettings::GetDouble("connectTimeoutSeconds", 30);
//
// Main thread only. Used before any Load, the file of the current assets
// folder (Files::AssetsFolder) is read on first use.
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace engine {

class DeploySettings {
public:
    // Reads "<assetsDir>/settings.json", replacing the values of any earlier
    // file; overrides stay. A missing or malformed file (logged with the
    // path and the reason) leaves no file values and gives false.
    static bool Load(const std::filesystem::path& assetsDir);
    // Overrides one setting for the rest of the run, over any file value.
    static void Set(const std::string& name, const std::string& value);
    // "NAME=VALUE" as the command line gives it; false (logged) without "=".
    static bool SetFromArgument(const std::string& argument);
    // Forgets file values and overrides (tests).
    static void Reset();

    static bool Has(const std::string& name);
    // The setting as text (a number in the file as its JSON text), or
    // `defaultValue` when not set.
    static std::string Get(const std::string& name, const std::string& defaultValue = "");
    // The setting as a number; `defaultValue` when not set, not a number or
    // below `minimum` (the latter two logged as a warning).
    static double GetDouble(const std::string& name, double defaultValue = 0,
                            double minimum = std::numeric_limits<double>::lowest());
    static int GetInt(const std::string& name, int defaultValue = 0,
                      int minimum = std::numeric_limits<int>::min());

    // Every setting in effect, overrides applied (for the runner's log).
    static std::map<std::string, std::string> All();
};

}  // namespace engine
