#include "engine/platform/StoredSettings.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "engine/core/Log.h"
#include "engine/json/JsonRecord.h"
#include "engine/platform/Files.h"
#include "engine/platform/PendingFile.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace engine {

namespace {

constexpr const char* kFileName = "StoredSettings.json";

using Value = std::variant<int, std::string>;

struct Store {
    fs::path file;  // empty: memory only
    std::map<std::string, Value> values;
    // Values of another kind (a newer build's, a hand edit) are not used but
    // written back as found, so that a change of any other key keeps them.
    std::map<std::string, ordered_json> unread;
    bool dirty = false;
    bool warnedMemoryOnly = false;
};

Store g_Store;

std::string Quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

void KeepDamaged(const fs::path& file, const std::string& why) {
    auto kept = Files::KeepAside(file);
    Log::Error("StoredSettings: " + Quoted(file) + " is damaged (" + why + "); " +
               (kept ? "kept as " + Quoted(*kept) : std::string("could not keep it aside")) +
               ", starting with no stored settings");
}

void ReadFile(Store& store) {
    if (!Files::Exists(store.file)) return;
    auto text = Files::ReadAll(store.file);
    if (!text) {
        KeepDamaged(store.file, "unreadable");
        return;
    }
    ordered_json root;
    try {
        // Bounded: a value nested some ten thousand levels deep under one
        // key overflows the stack while the next key is added.
        root = json_detail::ParseBounded(*text);
    } catch (const ordered_json::exception& e) {
        // Not only parse errors: a number too large for a double is out_of_range.
        KeepDamaged(store.file, e.what());
        return;
    } catch (const json_detail::ReadError& e) {
        KeepDamaged(store.file, e.what());
        return;
    }
    if (!root.is_object()) {
        KeepDamaged(store.file, "not a JSON object");
        return;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        const auto& v = it.value();
        if (v.is_string()) {
            store.values[it.key()] = v.get<std::string>();
        } else if (v.is_number_unsigned()
                       ? std::in_range<int>(v.get<std::uint64_t>())
                       : v.is_number_integer() && std::in_range<int>(v.get<std::int64_t>())) {
            // Unsigned first: one past INT64_MAX read as signed wraps into range.
            store.values[it.key()] = v.get<int>();
        } else {
            // One stray value is not worth losing the others for.
            Log::Warning("StoredSettings: " + Quoted(store.file) + ": key \"" + it.key() +
                         "\" holds neither an integer nor a text; not used, kept as it is");
            store.unread[it.key()] = v;
        }
    }
}

bool Write(Store& store) {
    if (store.file.empty()) {
        if (!store.warnedMemoryOnly) {
            Log::Warning(
                "StoredSettings: no settings folder opened; values last for this run only");
            store.warnedMemoryOnly = true;
        }
        store.dirty = false;
        return true;
    }
    ordered_json root = ordered_json::object();
    for (const auto& entry : store.values)
        std::visit([&](const auto& v) { root[entry.first] = v; }, entry.second);
    for (const auto& entry : store.unread) root[entry.first] = entry.second;
    // Texts that are not valid UTF-8 cannot be JSON strings; they are stored
    // with U+FFFD in place of the bad bytes rather than not at all.
    std::string text = root.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    if (!Files::WriteWhole(store.file, text)) {
        Log::Error("StoredSettings: the change is not saved yet; it will be retried");
        store.dirty = true;
        return false;
    }
    store.dirty = false;
    return true;
}

template <class T>
bool Set(const std::string& key, T value) {
    auto it = g_Store.values.find(key);
    if (it != g_Store.values.end() && std::holds_alternative<T>(it->second) &&
        std::get<T>(it->second) == value && !g_Store.dirty)
        return true;
    g_Store.values[key] = std::move(value);
    g_Store.unread.erase(key);
    return Write(g_Store);
}

}  // namespace

bool StoredSettings::Open(const fs::path& folder) {
    if (!Files::CreateFolders(folder)) {
        Log::Error("StoredSettings: cannot use settings folder " + Quoted(folder));
        return false;
    }
    // A run killed while it wrote a change left its temporary file here;
    // nothing else would ever remove it.
    PendingFile::RemoveLeftovers(folder);
    Store store;
    store.file = folder / kFileName;
    ReadFile(store);
    g_Store = std::move(store);
    return true;
}

void StoredSettings::OpenInMemory() {
    g_Store = Store{};
}

fs::path StoredSettings::FilePath() {
    return g_Store.file;
}

int StoredSettings::GetInt(const std::string& key, int defaultValue) {
    auto it = g_Store.values.find(key);
    if (it == g_Store.values.end() || !std::holds_alternative<int>(it->second)) return defaultValue;
    return std::get<int>(it->second);
}

std::string StoredSettings::GetString(const std::string& key, const std::string& defaultValue) {
    auto it = g_Store.values.find(key);
    if (it == g_Store.values.end() || !std::holds_alternative<std::string>(it->second))
        return defaultValue;
    return std::get<std::string>(it->second);
}

bool StoredSettings::HasKey(const std::string& key) {
    return g_Store.values.count(key) > 0;
}

bool StoredSettings::SetInt(const std::string& key, int value) {
    return Set(key, value);
}

bool StoredSettings::SetString(const std::string& key, const std::string& value) {
    return Set(key, value);
}

bool StoredSettings::DeleteKey(const std::string& key) {
    const bool held = g_Store.values.erase(key) + g_Store.unread.erase(key) > 0;
    if (!held && !g_Store.dirty) return true;
    return Write(g_Store);
}

bool StoredSettings::DeleteAll() {
    g_Store.values.clear();
    g_Store.unread.clear();
    return Write(g_Store);
}

bool StoredSettings::Save() {
    return g_Store.dirty ? Write(g_Store) : true;
}

}  // namespace engine
