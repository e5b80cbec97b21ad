#pragma once
// The persistent key-value store of integers and texts, kept across app
// runs and crashes.
//
// The store is one JSON object in "<settings folder>/StoredSettings.json"
// (integers as numbers, texts as strings). Every change is written through
// to disk before the setter returns (Files::WriteWhole: temp file, flush,
// rename), so a value whose Set returned true survives a crash right after;
// Save() only retries a write that failed. The settings are small and change
// rarely, so a whole-file write per change costs nothing that matters.
//
// A file that does not parse is kept aside ("<file>.bad-<time>-<n>"), logged
// as an error, and the store starts empty.
//
// Until Open is called (the runner opens --settings-dir; tests open a temp
// folder) the store lives in memory only and nothing reaches the disk.
//
//   StoredSettings::Open(Files::SettingsFolder());
//   if (!StoredSettings::HasKey("tutorial")) StoredSettings::SetString("tutorial", "done");
//   int state = StoredSettings::GetInt("FIRSTDOWNLOAD_API", -1);
#include <filesystem>
#include <string>

namespace engine {

class StoredSettings {
public:
    // Makes the store in `folder` the current one, reading what it holds.
    // Returns false only when the folder cannot be used at all (logged); a
    // damaged file still opens, empty.
    static bool Open(const std::filesystem::path& folder);
    // Back to a store in memory only (tests).
    static void OpenInMemory();
    // The file of the current store; empty when in memory only.
    static std::filesystem::path FilePath();

    // A key holds either an integer or a text. Reading it as the other
    // kind, or reading a missing key, gives the default.
    static int GetInt(const std::string& key, int defaultValue = 0);
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    static bool HasKey(const std::string& key);

    // Each returns whether the change reached the disk (always true in
    // memory); on false the failure is logged and the value is still held,
    // to be written by the next change or Save.
    static bool SetInt(const std::string& key, int value);
    static bool SetString(const std::string& key, const std::string& value);
    static bool DeleteKey(const std::string& key);
    static bool DeleteAll();
    static bool Save();
};

}  // namespace engine
