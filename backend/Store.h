#pragma once
// What the service keeps: apps and their published versions, the
// identifiers it hands out, configurations with their content files, the
// analytics records the app uploads, and a few service settings. Every
// operation runs inside a transaction its caller holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/Database.h"
#include "backend/Form.h"

namespace backend {

// One analytics table and the form fields it keeps, in the order the app
// sends them. The key is the record's identity: a record sent again with
// the same key is never stored twice.
struct StatsTable {
    std::string_view name;
    std::string_view key;
    std::vector<std::string_view> columns;
    // Records of "AddUpdate" functions replace the stored values; sessions
    // and events keep the first copy.
    bool replace;
};

const std::vector<StatsTable>& StatsTables();
const StatsTable* FindStatsTable(std::string_view name);

enum class StatsOutcome { Stored, Updated, AlreadyStored };

// One analytics record with its values read from the form, so the thread
// that owns the database only binds and steps.
struct StatsRecord {
    const StatsTable* table = nullptr;
    std::string key;
    std::vector<std::optional<std::string>> values;  // one per column; none: field absent
    std::string otherFields;                         // fields without a column, form-encoded
    std::string receivedAt;
};

StatsRecord ReadStatsRecord(const StatsTable& table, const Form& form);

struct AppVersion {
    std::string uuid;
    std::string bundleId;
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t review = 0;
    std::string platform;
    std::int64_t flag = 0;
    std::string updateUrl;
};

struct ContentEntry {
    std::string uuid;
    std::int64_t version = 0;
    std::string mimeType;
    std::string fileName;
    std::uint64_t size = 0;
    std::string configUuid;
};

struct ContentFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::string mimeType;
};

struct ConfigLookup {
    std::optional<std::string> uuid;
    std::string error;
};

class Store {
public:
    // The data folder holds "moravel-backend.sqlite" and the folder "content".
    explicit Store(const std::filesystem::path& dataDir);

    Database& Db() { return m_Db; }
    const std::filesystem::path& ContentDir() const { return m_ContentDir; }

    // Identifiers handed to devices: one per distinct set of form values.
    std::string OsUuid(std::string_view type, std::string_view platform, std::string_view lang);
    std::string AppUuid(std::string_view bundle, std::string_view version, std::string_view lang);
    std::string UserUuid(std::string_view type, std::string_view lang);

    ConfigLookup ConfigFor(std::string_view appUuid, std::string_view osUuid,
                           std::string_view userUuid);
    bool ConfigExists(std::string_view configUuid);
    // The newest version of each content of a configuration, in publishing order.
    std::vector<ContentEntry> LatestContents(std::string_view configUuid);
    std::optional<ContentFile> FindContentFile(std::string_view uuid, std::int64_t version,
                                               std::string_view fileName);
    std::vector<AppVersion> Versions(std::string_view bundle, std::string_view platform);

    StatsOutcome StoreStats(const StatsRecord& record);

    std::optional<std::string> Setting(std::string_view key);
    void SetSetting(std::string_view key, std::string_view value);

    // Administration.
    void RegisterApp(std::string_view bundle, std::string_view productName);
    std::optional<std::string> AppDefaultConfig(std::string_view bundle);
    std::optional<std::string> ConfigBundle(std::string_view configUuid);
    void AddConfig(std::string_view uuid, std::string_view bundle, std::string_view name,
                   bool makeDefault);
    void AssignConfig(std::string_view appUuid, std::string_view osUuid, std::string_view userUuid,
                      std::string_view configUuid);
    void PutVersion(const AppVersion& version);
    std::optional<ContentEntry> FindContent(std::string_view uuid);
    std::optional<std::string> LatestSha256(std::string_view uuid);
    void AddContent(std::string_view uuid, std::string_view configUuid, std::string_view mimeType,
                    std::string_view fileName);
    void AddContentVersion(std::string_view uuid, std::int64_t version, std::string_view storedName,
                           std::uint64_t size, std::string_view sha256);

    struct TableCount {
        std::string name;
        std::int64_t rows = 0;
    };
    std::vector<TableCount> TableCounts();
    // The newest rows of a table of the store (by arrival), as column/value
    // pairs; null values are left out.
    using Row = std::vector<std::pair<std::string, std::string>>;
    std::vector<Row> LatestRows(std::string_view table, int count);

private:
    std::string IdentityUuid(std::string_view insertSql, std::string_view selectSql,
                             const std::vector<std::string_view>& values);
    Database m_Db;
    std::filesystem::path m_ContentDir;
};

}  // namespace backend
