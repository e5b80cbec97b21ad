/*
 * Keeps settings as text in two maps, one filled from a JSON file and one from overrides, and
 * answers lookups from both. Lookups pass through Find or All, which load the file on first use
 * and let an override win over a file value. Numbers are parsed when asked for, so an unusable one
 * is logged at each read and not at load. The state is one global without a lock.
 */
#include "engine/platform/DeploySettings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/core/Utf8.h"
#include "engine/json/JsonRecord.h"
#include "engine/platform/Files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace engine {

namespace {

constexpr const char* kFileName = "settings.json";

struct State {
    bool loaded = false;
    std::map<std::string, std::string> file;
    std::map<std::string, std::string> overrides;
};

State g_State;

void EnsureLoaded() {
    if (!g_State.loaded) DeploySettings::Load(Files::AssetsFolder());
}

// The pointer leads into one of the two maps, so it must not be kept across a later Load, Set or
// Reset.
const std::string* Find(const std::string& name) {
    EnsureLoaded();
    if (auto it = g_State.overrides.find(name); it != g_State.overrides.end()) return &it->second;
    if (auto it = g_State.file.find(name); it != g_State.file.end()) return &it->second;
    return nullptr;
}

// The whole text must be a finite number: "1e3" gives 1000, while "30s" stops before its end and
// "inf" is not finite, so both give nothing. std::from_chars ignores the locale and accepts no
// leading space or plus sign.
std::optional<double> ParseNumber(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

bool DeploySettings::Load(const fs::path& assetsDir) {
    // Set before anything can fail, so a missing or broken file is reported once and not on each
    // later lookup.
    g_State.loaded = true;
    g_State.file.clear();
    fs::path path = assetsDir / kFileName;
    std::string where = "Deployment settings \"" + path.string() + "\": ";
    auto text = Files::ReadAll(path);
    if (!text) {
        Log::Error(where + (Files::Exists(path) ? "could not be read" : "no such file"));
        return false;
    }
    json root;
    try {
        json_detail::RefuseNulByte(*text);
        root = json::parse(*text);
    } catch (const json::exception& e) {
        // Not only parse errors: a number too large for a double is out_of_range.
        Log::Error(where + "not valid JSON: " + e.what());
        return false;
    } catch (const json_detail::ReadError& e) {
        Log::Error(where + "not valid JSON: " + e.what());
        return false;
    }
    if (!root.is_object()) {
        Log::Error(where + "expected a JSON object of names and values");
        return false;
    }
    // Texts are stored without their quotes, numbers and booleans as JSON text, so true becomes
    // "true". A null, array or object is skipped with a warning and the other entries still load.
    for (auto it = root.begin(); it != root.end(); ++it) {
        const json& v = it.value();
        if (v.is_string())
            g_State.file[it.key()] = v.get<std::string>();
        else if (v.is_number() || v.is_boolean())
            g_State.file[it.key()] = v.dump();
        else
            Log::Warning(where + "\"" + it.key() + "\" is not a text or a number; ignored");
    }
    return true;
}

// Does not trigger a load. Setting a name again replaces its earlier override.
void DeploySettings::Set(const std::string& name, const std::string& value) {
    g_State.overrides[name] = value;
}

bool DeploySettings::SetFromArgument(const std::string& argument) {
    size_t eq = argument.find('=');
    // The first '=' splits, so "url=a=b" sets "url" to "a=b", and "url=" sets an empty value that
    // still hides the file's. An empty name is refused.
    if (eq == std::string::npos || eq == 0) {
        Log::Error("Deployment setting \"" + argument + "\": expected NAME=VALUE");
        return false;
    }
    // The settings file can hold only UTF-8 text; a value that is not would
    // reach the analytics forms and the backend as it is.
    const std::string_view parts[] = {std::string_view(argument).substr(0, eq),
                                      std::string_view(argument).substr(eq + 1)};
    for (int p = 0; p < 2; ++p) {
        for (size_t i = 0; i < parts[p].size();) {
            // A length of 0 marks a bad sequence at byte i; otherwise the loop steps over one
            // whole character. Nothing is stored until both parts have passed.
            const size_t len = Utf8SequenceLength(parts[p], i);
            if (len == 0) {
                Log::Error("Deployment setting \"" + std::string(parts[0]) +
                           "\": not UTF-8 text at byte " + std::to_string(i + 1) + " of its " +
                           (p == 0 ? "name" : "value"));
                return false;
            }
            i += len;
        }
    }
    Set(std::string(parts[0]), std::string(parts[1]));
    return true;
}

// Clears `loaded` as well, so the next lookup reads the file again.
void DeploySettings::Reset() {
    g_State = State{};
}

bool DeploySettings::Has(const std::string& name) {
    return Find(name) != nullptr;
}

std::string DeploySettings::Get(const std::string& name, const std::string& defaultValue) {
    const std::string* v = Find(name);
    return v ? *v : defaultValue;
}

double DeploySettings::GetDouble(const std::string& name, double defaultValue, double minimum) {
    const std::string* v = Find(name);
    if (!v) return defaultValue;
    auto number = ParseNumber(*v);
    // `minimum` itself is accepted. The default is returned as given, without being compared with
    // `minimum`.
    if (number && *number >= minimum) return *number;
    // A time limit of -1 was taken unsaid as curl's own default or as none.
    Log::Warning("Deployment setting \"" + name + "\" = \"" + *v + "\" is " +
                 (number ? "below " + json(minimum).dump() : std::string("not a number")) +
                 "; using " + json(defaultValue).dump());
    return defaultValue;
}

int DeploySettings::GetInt(const std::string& name, int defaultValue, int minimum) {
    const std::string* v = Find(name);
    if (!v) return defaultValue;
    auto number = ParseNumber(*v);
    // The range is tested before the cast because converting a double outside int's range is
    // undefined. "30.0" and "3e1" both give 30; "30.5" is refused.
    const bool whole = number && *number == std::floor(*number) &&
                       *number >= std::numeric_limits<int>::min() &&
                       *number <= std::numeric_limits<int>::max();
    if (whole && *number >= minimum) return static_cast<int>(*number);
    Log::Warning("Deployment setting \"" + name + "\" = \"" + *v + "\" is " +
                 (whole ? "below " + std::to_string(minimum) : std::string("not a whole number")) +
                 "; using " + std::to_string(defaultValue));
    return defaultValue;
}

std::map<std::string, std::string> DeploySettings::All() {
    EnsureLoaded();
    std::map<std::string, std::string> out = g_State.file;
    // Copied second so that overrides replace file values of the same name.
    for (const auto& [k, v] : g_State.overrides) out[k] = v;
    return out;
}

}  // namespace engine
