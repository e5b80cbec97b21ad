/*
 * Keeps the backend's records in one SQLite database beside a content folder and returns them as
 * plain structs. Construction runs in a fixed order, folders, then database, then schema
 * migration, so the other methods can count on their tables. A lookup binds a prepared statement,
 * steps it, copies the columns out and resets it. Analytics take two steps: ReadStatsRecord turns
 * a form into a record without touching the database, and StoreStats writes it with SQL generated
 * from the fixed table list. None of the SQL here begins a transaction, so methods that run
 * several statements are atomic only within the caller's.
 */
#include "backend/Store.h"

#include <algorithm>
#include <system_error>

#include "backend/Files.h"
#include "backend/Schema.h"
#include "backend/Text.h"

namespace backend {
namespace {

// Runs inside the initializer of m_Db, because SQLite creates a missing database file but not a
// missing folder. Folder errors are rethrown as DatabaseError, so a failed start looks the same to
// the caller whichever step failed.
std::filesystem::path PrepareDataDir(const std::filesystem::path& dataDir) {
    try {
        CreateFolders(dataDir / "content");
    } catch (const std::exception& e) {
        throw DatabaseError(e.what());
    }
    return dataDir / "moravel-backend.sqlite";
}

// Gate for names that are spliced into SQL text. Only ASCII letters, digits and underscores pass,
// so a name that passes cannot contain the quote that would end the identifier early. An empty
// name is refused.
bool IsPlainIdentifier(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Does not double quotes inside the name, so pass only names from the fixed table list or names
// that IsPlainIdentifier has accepted.
std::string Quoted(std::string_view identifier) {
    return "\"" + std::string(identifier) + "\"";
}

// The SQL of one analytics table, built from the fixed table list only.
struct StatsSql {
    // Upsert whose parameters are the key, the table's columns in order, other_fields and
    // received_at.
    std::string insert;
    // Takes the key as its one parameter and yields a row when the record is already stored.
    std::string exists;
};

// Numbers the parameters in the order StoreStats binds them. For kl_stats_meta the key is ?1,
// parentUUID, keyMeta and valueMeta are ?2 to ?4, other_fields is ?5 and received_at is ?6. A
// change to this order must be made in StoreStats too.
StatsSql MakeStatsSql(const StatsTable& table) {
    std::string columns = Quoted(table.key);
    std::string values = "?1";
    int index = 2;
    for (const auto column : table.columns) {
        columns += ", " + Quoted(column);
        values += ", ?" + std::to_string(index++);
    }
    columns += ", other_fields, received_at";
    values += ", ?" + std::to_string(index) + ", ?" + std::to_string(index + 1);
    std::string conflict;
    // A replacing table overwrites every column, so a field that is absent from the resent form
    // turns the stored value into NULL. The other tables skip this block and keep their first
    // copy, including its received_at.
    if (table.replace) {
        for (const auto column : table.columns) {
            conflict += Quoted(column) + " = excluded." + Quoted(column) + ", ";
        }
        conflict += "other_fields = excluded.other_fields, received_at = excluded.received_at, ";
    }
    // Both kinds of table count the repeat. The insert part does not name this column, so a new
    // row starts with whatever the schema gives it.
    conflict += "deliveries = deliveries + 1";
    StatsSql sql;
    sql.insert = "INSERT INTO " + std::string(table.name) + " (" + columns + ") VALUES (" + values +
                 ") ON CONFLICT (" + Quoted(table.key) + ") DO UPDATE SET " + conflict;
    sql.exists =
        "SELECT 1 FROM " + std::string(table.name) + " WHERE " + Quoted(table.key) + " = ?1";
    return sql;
}

// Rows of app_versions selected as: uuid, bundle_id, major, minor, review,
// platform, flag, update_url.
AppVersion ReadAppVersion(const Statement& st) {
    // Columns are read by position, so this order must stay in step with kSelectVersion.
    AppVersion v;
    v.uuid = st.Text(0);
    v.bundleId = st.Text(1);
    v.major = st.Int(2);
    v.minor = st.Int(3);
    v.review = st.Int(4);
    v.platform = st.Text(5);
    v.flag = st.Int(6);
    v.updateUrl = st.Text(7);
    return v;
}

// Rows selected as: uuid, version, mime_type, file_name, size.
ContentEntry ReadContentEntry(const Statement& st) {
    // configUuid stays empty here: LatestContents fills it from its argument and FindContent from
    // a sixth column.
    ContentEntry entry;
    entry.uuid = st.Text(0);
    entry.version = st.Int(1);
    entry.mimeType = st.Text(2);
    entry.fileName = st.Text(3);
    entry.size = static_cast<std::uint64_t>(st.Int(4));
    return entry;
}

// Ends in a space so that a WHERE clause can be appended directly.
constexpr const char* kSelectVersion =
    "SELECT uuid, bundle_id, major, minor, review, platform, flag, update_url FROM app_versions ";

}  // namespace

// Each column name serves both as the form field to read and as the database column to write, so a
// change here needs a matching schema. The list is built once, on first use, and must keep its
// elements in place: records hold pointers to them and StoreStats derives an index from those
// pointers.
const std::vector<StatsTable>& StatsTables() {
    static const std::vector<StatsTable> tables = {
        {"kl_stats_sessions",
         "session_UUID",
         {"bundle_ID", "analytics_date", "device_UUID", "user_UUID", "software_UUID"},
         false},
        {"kl_stats_localization_events",
         "event_UUID",
         {"session_UUID", "event_time", "latitude", "longitude", "description"},
         false},
        {"kl_stats_app_events",
         "event_UUID",
         {"session_UUID", "event_time", "parentUUID", "description", "metaUUID"},
         false},
        {"kl_stats_user_events",
         "event_UUID",
         {"session_UUID", "event_time", "action", "description", "uiType", "metaUUID"},
         false},
        {"kl_stats_meta", "UUID", {"parentUUID", "keyMeta", "valueMeta"}, true},
        {"kl_stats_users",
         "user_UUID",
         {"ID", "about", "age_range", "bio", "birthday", "email", "user_name", "first_name",
          "middle_name", "last_name", "gender", "hometown", "location"},
         true},
        {"kl_stats_hardware",
         "deviceUniqueIdentifier",
         {"deviceModel", "deviceName", "deviceType", "graphicsDeviceID", "graphicsDeviceName",
          "graphicsDeviceType", "graphicsDeviceVendor", "graphicsDeviceVendorID",
          "graphicsMemorySize", "systemMemorySize", "processorCount", "processorFrequency",
          "processorType"},
         true},
        {"kl_stats_software",
         "software_UUID",
         {"bundleIdentifier", "companyName", "genuine", "genuineCheckAvailable", "installMode",
          "platform", "productName", "operatingSystem", "systemLanguage", "engine", "runtime",
          "appVersion"},
         true},
    };
    return tables;
}

// The match is exact and case-sensitive, and an unknown name gives nullptr. The pointer stays
// valid because the list is static, and it is the kind of pointer a StatsRecord needs.
const StatsTable* FindStatsTable(std::string_view name) {
    for (const auto& table : StatsTables()) {
        if (table.name == name) return &table;
    }
    return nullptr;
}

// m_Db is declared before m_ContentDir and so is initialized first, which makes PrepareDataDir the
// very first step. Migration comes last because it needs the open database.
Store::Store(const std::filesystem::path& dataDir)
    : m_Db(PrepareDataDir(dataDir)), m_ContentDir(dataDir / "content") {
    MigrateSchema(m_Db);
}

// Looks the values up and creates a random UUID only when no row matches. The two statements must
// agree on numbering: the select takes the n values as ?1 to ?n, the insert takes the UUID as ?1,
// the values from ?2 and the creation time as ?n+2. With three values the time is ?5. Lookup and
// insert are separate statements, so the caller's transaction has to keep another writer from
// adding the same values in between.
std::string Store::IdentityUuid(std::string_view insertSql, std::string_view selectSql,
                                const std::vector<std::string_view>& values) {
    Statement& select = m_Db.Prepared(selectSql);
    for (std::size_t i = 0; i < values.size(); ++i) select.Bind(static_cast<int>(i + 1), values[i]);
    if (select.Step()) {
        // The text is copied before the reset, because the reset ends the row it comes from.
        std::string uuid = select.Text(0);
        select.Reset();
        return uuid;
    }
    select.Reset();
    const std::string uuid = RandomUuid();
    Statement& insert = m_Db.Prepared(insertSql);
    insert.Bind(1, std::string_view(uuid));
    for (std::size_t i = 0; i < values.size(); ++i) insert.Bind(static_cast<int>(i + 2), values[i]);
    insert.Bind(static_cast<int>(values.size() + 2), std::string_view(UtcTimestamp()));
    insert.Run();
    return uuid;
}

std::string Store::OsUuid(std::string_view type, std::string_view platform, std::string_view lang) {
    return IdentityUuid(
        "INSERT INTO os_identities (uuid, type, platform, lang, created_at) VALUES (?1, ?2, ?3, "
        "?4, ?5)",
        "SELECT uuid FROM os_identities WHERE type = ?1 AND platform = ?2 AND lang = ?3",
        {type, platform, lang});
}

// The version is part of the identity, so an updated app gets a new UUID. Assignments made for the
// old UUID no longer match it, and ConfigFor then falls back to the default of the bundle.
std::string Store::AppUuid(std::string_view bundle, std::string_view version,
                           std::string_view lang) {
    return IdentityUuid(
        "INSERT INTO app_identities (uuid, bundle_identifier, version, lang, created_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5)",
        "SELECT uuid FROM app_identities WHERE bundle_identifier = ?1 AND version = ?2 AND lang "
        "= ?3",
        {bundle, version, lang});
}

// Devices that send the same type and language share one UUID; it does not single out a person or
// a device.
std::string Store::UserUuid(std::string_view type, std::string_view lang) {
    return IdentityUuid(
        "INSERT INTO user_identities (uuid, type, lang, created_at) VALUES (?1, ?2, ?3, ?4)",
        "SELECT uuid FROM user_identities WHERE type = ?1 AND lang = ?2", {type, lang});
}

// Tries the assignment for the exact triple of identifiers first, then the default of the app's
// bundle. Either uuid is set or error is, never both. Only the app identifier has to be known: an
// unknown OS or user identifier merely finds no assignment and leads to the default.
ConfigLookup Store::ConfigFor(std::string_view appUuid, std::string_view osUuid,
                              std::string_view userUuid) {
    ConfigLookup lookup;
    Statement& app = m_Db.Prepared("SELECT bundle_identifier FROM app_identities WHERE uuid = ?1");
    app.Bind(1, appUuid);
    if (!app.Step()) {
        app.Reset();
        lookup.error = "UUID_app is not an identifier this service handed out";
        return lookup;
    }
    // Copied before the reset because the default lookup and the error text below still need it.
    const std::string bundle = app.Text(0);
    app.Reset();

    Statement& assigned = m_Db.Prepared(
        "SELECT config_uuid FROM config_assignments WHERE app_uuid = ?1 AND os_uuid = ?2 AND "
        "user_uuid = ?3");
    assigned.Bind(1, appUuid).Bind(2, osUuid).Bind(3, userUuid);
    if (assigned.Step()) {
        lookup.uuid = assigned.Text(0);
        assigned.Reset();
        return lookup;
    }
    assigned.Reset();
    // Comes back empty both when the bundle has no row in apps and when its row has no default, so
    // both cases give the same error.
    lookup.uuid = AppDefaultConfig(bundle);
    if (!lookup.uuid) {
        lookup.error = "no configuration is published for the app \"" + bundle + "\"";
    }
    return lookup;
}

bool Store::ConfigExists(std::string_view configUuid) {
    return ConfigBundle(configUuid).has_value();
}

// The subquery picks the highest version number of each content: with versions 1 and 3 stored,
// only 3 is listed. The inner join leaves out contents that have no version yet. An unknown
// configuration gives an empty list, not an error.
std::vector<ContentEntry> Store::LatestContents(std::string_view configUuid) {
    Statement& st = m_Db.Prepared(
        "SELECT c.uuid, v.version, c.mime_type, c.file_name, v.size FROM contents c "
        "JOIN content_versions v ON v.uuid = c.uuid "
        "WHERE c.config_uuid = ?1 AND v.version = "
        "(SELECT MAX(version) FROM content_versions WHERE uuid = c.uuid) ORDER BY c.seq");
    st.Bind(1, configUuid);
    std::vector<ContentEntry> entries;
    while (st.Step()) {
        entries.push_back(ReadContentEntry(st));
        entries.back().configUuid = std::string(configUuid);
    }
    st.Reset();
    return entries;
}

// UUID, version and file name must all match one row, so an older version can still be fetched by
// its number. The size comes from the database, and whether the file exists on disk is not checked
// here.
std::optional<ContentFile> Store::FindContentFile(std::string_view uuid, std::int64_t version,
                                                  std::string_view fileName) {
    Statement& st = m_Db.Prepared(
        "SELECT v.stored_name, v.size, c.mime_type FROM contents c JOIN content_versions v ON "
        "v.uuid = c.uuid WHERE c.uuid = ?1 AND v.version = ?2 AND c.file_name = ?3");
    st.Bind(1, uuid).Bind(2, version).Bind(3, fileName);
    if (!st.Step()) {
        st.Reset();
        return std::nullopt;
    }
    const std::string storedName = st.Text(0);
    ContentFile file;
    file.size = static_cast<std::uint64_t>(st.Int(1));
    file.mimeType = st.Text(2);
    st.Reset();
    // Stored names are made by the service itself, but a file outside the
    // content folder is never served, whatever the database says.
    const std::filesystem::path candidate = (m_ContentDir / storedName).lexically_normal();
    // Compares paths as text, without touching the disk. A stored name "a.bin" stays "a.bin" and
    // passes, "../a.bin" begins with ".." and is refused, and "sub/a.bin" is refused for having a
    // parent path. An absolute stored name replaces the content folder in the join above, which is
    // why the result has to be compared with that folder again.
    const auto relative = candidate.lexically_relative(m_ContentDir.lexically_normal());
    if (storedName.empty() || relative.empty() || *relative.begin() == ".." ||
        relative.has_parent_path()) {
        return std::nullopt;
    }
    file.path = candidate;
    return file;
}

// Platform names match regardless of ASCII case, so "iOS" finds "ios"; the bundle is compared as
// given. No match gives an empty list.
std::vector<AppVersion> Store::Versions(std::string_view bundle, std::string_view platform) {
    Statement& st = m_Db.Prepared(std::string(kSelectVersion) +
                                  "WHERE bundle_id = ?1 AND lower(platform) = lower(?2) ORDER BY "
                                  "seq");
    st.Bind(1, bundle).Bind(2, platform);
    std::vector<AppVersion> versions;
    while (st.Step()) versions.push_back(ReadAppVersion(st));
    st.Reset();
    return versions;
}

// The table must be an element of StatsTables(), not a copy, because the record keeps its address
// and StoreStats computes an index from it. A form without the key field gives an empty key, which
// looks the same as a key sent empty.
StatsRecord ReadStatsRecord(const StatsTable& table, const Form& form) {
    StatsRecord record;
    record.table = &table;
    if (const std::string* key = form.Find(table.key)) record.key = *key;
    record.values.reserve(table.columns.size());
    for (const auto column : table.columns) {
        const std::string* value = form.Find(column);
        // Keeps an absent field apart from one sent empty: the first is stored as NULL, the second
        // as an empty string. Each column gets an entry, so positions line up with table.columns.
        record.values.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
    }
    // table_name is listed as known because it only selects the table; otherwise it would end up
    // among the other fields.
    std::vector<std::string_view> known_fields{table.key, "table_name"};
    known_fields.insert(known_fields.end(), table.columns.begin(), table.columns.end());
    record.otherFields = form.Encode(known_fields);
    // Taken when the form is read, so time spent waiting for the database does not shift it.
    record.receivedAt = UtcTimestamp();
    return record;
}

// Returns Stored for a new key. For a known key it returns Updated on replacing tables such as
// kl_stats_meta and AlreadyStored on the others, where only the delivery count changes.
StatsOutcome Store::StoreStats(const StatsRecord& record) {
    // The statement texts depend on the fixed table list only; build each once.
    static const std::vector<StatsSql> sqls = [] {
        std::vector<StatsSql> all;
        for (const auto& t : StatsTables()) all.push_back(MakeStatsSql(t));
        return all;
    }();
    const StatsTable& table = *record.table;
    // The distance from the start of the list is the index into sqls, which was built in the same
    // order; kl_stats_meta, for example, gives 4.
    const auto index = static_cast<std::size_t>(&table - StatsTables().data());
    const StatsSql& sql = sqls.at(index);

    // Asked before the upsert, because afterwards the row exists either way and a new record could
    // not be told from a repeat.
    Statement& exists = m_Db.Prepared(sql.exists);
    exists.Bind(1, std::string_view(record.key));
    const bool known = exists.Step();
    exists.Reset();

    Statement& insert = m_Db.Prepared(sql.insert);
    insert.Bind(1, std::string_view(record.key));
    // Parameter 1 is the key. After the loop i stands at other_fields, which is 5 for a table with
    // three columns, and received_at follows.
    int i = 2;
    for (const auto& value : record.values) insert.Bind(i++, value ? &*value : nullptr);
    // NULL rather than an empty string marks a record without extra fields, and LatestRows then
    // leaves the column out.
    if (record.otherFields.empty()) {
        insert.BindNull(i++);
    } else {
        insert.Bind(i++, std::string_view(record.otherFields));
    }
    insert.Bind(i, std::string_view(record.receivedAt));
    insert.Run();
    if (!known) return StatsOutcome::Stored;
    return table.replace ? StatsOutcome::Updated : StatsOutcome::AlreadyStored;
}

// No value means the key was never set, which differs from a setting stored as an empty string.
std::optional<std::string> Store::Setting(std::string_view key) {
    Statement& st = m_Db.Prepared("SELECT value FROM service_settings WHERE key = ?1");
    st.Bind(1, key);
    std::optional<std::string> value;
    if (st.Step()) value = st.Text(0);
    st.Reset();
    return value;
}

void Store::SetSetting(std::string_view key, std::string_view value) {
    m_Db.Prepared(
            "INSERT INTO service_settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO "
            "UPDATE SET value = excluded.value")
        .Bind(1, key)
        .Bind(2, value)
        .Run();
}

// An empty product name never erases a stored one. AddConfig and PutVersion rely on this when they
// pass "" just to make sure the app's row exists. The default configuration of an existing app is
// left alone.
void Store::RegisterApp(std::string_view bundle, std::string_view productName) {
    m_Db.Prepared(
            "INSERT INTO apps (bundle_id, product_name) VALUES (?1, ?2) ON CONFLICT (bundle_id) "
            "DO UPDATE SET product_name = CASE WHEN excluded.product_name = '' THEN "
            "product_name ELSE excluded.product_name END")
        .Bind(1, bundle)
        .Bind(2, productName)
        .Run();
}

std::optional<std::string> Store::AppDefaultConfig(std::string_view bundle) {
    Statement& st = m_Db.Prepared("SELECT default_config FROM apps WHERE bundle_id = ?1");
    st.Bind(1, bundle);
    std::optional<std::string> config;
    if (st.Step() && !st.IsNull(0)) config = st.Text(0);
    st.Reset();
    return config;
}

std::optional<std::string> Store::ConfigBundle(std::string_view configUuid) {
    Statement& st = m_Db.Prepared("SELECT bundle_id FROM configurations WHERE uuid = ?1");
    st.Bind(1, configUuid);
    std::optional<std::string> bundle;
    if (st.Step()) bundle = st.Text(0);
    st.Reset();
    return bundle;
}

// The app is registered first because the UPDATE below changes only an existing row; without one,
// the default would be lost with no error.
void Store::AddConfig(std::string_view uuid, std::string_view bundle, std::string_view name,
                      bool makeDefault) {
    RegisterApp(bundle, "");
    m_Db.Prepared("INSERT INTO configurations (uuid, bundle_id, name) VALUES (?1, ?2, ?3)")
        .Bind(1, uuid)
        .Bind(2, bundle)
        .Bind(3, name)
        .Run();
    if (makeDefault) {
        m_Db.Prepared("UPDATE apps SET default_config = ?1 WHERE bundle_id = ?2")
            .Bind(1, uuid)
            .Bind(2, bundle)
            .Run();
    }
}

// Each triple holds one configuration, so assigning again replaces the earlier choice. ConfigFor
// prefers this over the app's default.
void Store::AssignConfig(std::string_view appUuid, std::string_view osUuid,
                         std::string_view userUuid, std::string_view configUuid) {
    m_Db.Prepared(
            "INSERT INTO config_assignments (app_uuid, os_uuid, user_uuid, config_uuid) VALUES "
            "(?1, ?2, ?3, ?4) ON CONFLICT (app_uuid, os_uuid, user_uuid) DO UPDATE SET "
            "config_uuid = excluded.config_uuid")
        .Bind(1, appUuid)
        .Bind(2, osUuid)
        .Bind(3, userUuid)
        .Bind(4, configUuid)
        .Run();
}

// The UUID identifies the version, so publishing it again overwrites its fields. published_at and
// seq are not in the update list, so the row keeps its first publishing time and its place in the
// order Versions returns.
void Store::PutVersion(const AppVersion& v) {
    RegisterApp(v.bundleId, "");
    m_Db.Prepared(
            "INSERT INTO app_versions (uuid, bundle_id, major, minor, review, platform, flag, "
            "update_url, published_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT "
            "(uuid) DO UPDATE SET bundle_id = excluded.bundle_id, major = excluded.major, minor "
            "= excluded.minor, review = excluded.review, platform = excluded.platform, flag = "
            "excluded.flag, update_url = excluded.update_url")
        .Bind(1, std::string_view(v.uuid))
        .Bind(2, std::string_view(v.bundleId))
        .Bind(3, v.major)
        .Bind(4, v.minor)
        .Bind(5, v.review)
        .Bind(6, std::string_view(v.platform))
        .Bind(7, v.flag)
        .Bind(8, std::string_view(v.updateUrl))
        .Bind(9, std::string_view(UtcTimestamp()))
        .Run();
}

// Unlike LatestContents, this also finds a content that has no version yet and reports version 0
// and size 0 for it. The GROUP BY matters: without it the aggregates would produce one row of
// nulls for an unknown UUID, which would then look like a found content.
std::optional<ContentEntry> Store::FindContent(std::string_view uuid) {
    Statement& st = m_Db.Prepared(
        "SELECT c.uuid, COALESCE(MAX(v.version), 0), c.mime_type, c.file_name, "
        "COALESCE(MAX(v.size), 0), c.config_uuid FROM contents c LEFT JOIN content_versions v "
        "ON v.uuid = c.uuid WHERE c.uuid = ?1 GROUP BY c.uuid");
    st.Bind(1, uuid);
    std::optional<ContentEntry> found;
    if (st.Step()) {
        found = ReadContentEntry(st);
        found->configUuid = st.Text(5);
    }
    st.Reset();
    return found;
}

// Empty when the content is unknown or has no version yet.
std::optional<std::string> Store::LatestSha256(std::string_view uuid) {
    Statement& st = m_Db.Prepared(
        "SELECT sha256 FROM content_versions WHERE uuid = ?1 ORDER BY version DESC LIMIT 1");
    st.Bind(1, uuid);
    std::optional<std::string> sha;
    if (st.Step()) sha = st.Text(0);
    st.Reset();
    return sha;
}

// Adds only the description. LatestContents and FindContentFile both join with the versions, so
// the content stays invisible to them until AddContentVersion has run.
void Store::AddContent(std::string_view uuid, std::string_view configUuid,
                       std::string_view mimeType, std::string_view fileName) {
    m_Db.Prepared(
            "INSERT INTO contents (uuid, config_uuid, mime_type, file_name) VALUES (?1, ?2, ?3, "
            "?4)")
        .Bind(1, uuid)
        .Bind(2, configUuid)
        .Bind(3, mimeType)
        .Bind(4, fileName)
        .Run();
}

// Records a file but does not write it. The caller picks the version number, and the highest one
// counts as the latest. storedName must be a bare file name, since FindContentFile refuses one
// with a folder in it.
void Store::AddContentVersion(std::string_view uuid, std::int64_t version,
                              std::string_view storedName, std::uint64_t size,
                              std::string_view sha256) {
    m_Db.Prepared(
            "INSERT INTO content_versions (uuid, version, stored_name, size, sha256, "
            "published_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .Bind(1, uuid)
        .Bind(2, version)
        .Bind(3, storedName)
        .Bind(4, static_cast<std::int64_t>(size))
        .Bind(5, sha256)
        .Bind(6, std::string_view(UtcTimestamp()))
        .Run();
}

// Collects all names before counting, so the schema query is finished when the count queries run.
// A table whose name is not a plain identifier stays in the list with 0 rows. Every call counts
// every table, so the cost grows with the data.
std::vector<Store::TableCount> Store::TableCounts() {
    std::vector<TableCount> counts;
    Statement& names = m_Db.Prepared(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER "
        "BY name");
    while (names.Step()) counts.push_back({names.Text(0), 0});
    names.Reset();
    for (auto& count : counts) {
        // A table name cannot be a bound parameter; these come from the
        // schema itself and are checked to be plain identifiers.
        if (!IsPlainIdentifier(count.name)) continue;
        Statement& st = m_Db.Prepared("SELECT COUNT(*) FROM " + Quoted(count.name));
        if (st.Step()) count.rows = st.Int(0);
        st.Reset();
    }
    return counts;
}

// The name must appear in the schema before it is put into SQL text. An unknown table gives an
// empty list, just as an empty table does.
std::vector<Store::Row> Store::LatestRows(std::string_view table, int count) {
    std::vector<Row> rows;
    bool known = false;
    for (const auto& t : TableCounts()) known = known || t.name == table;
    if (!known || !IsPlainIdentifier(table)) return rows;
    // Analytics rows carry their arrival time (an update moves a record up).
    const std::string order =
        FindStatsTable(table) ? " ORDER BY received_at DESC, rowid DESC" : " ORDER BY rowid DESC";
    Statement& st = m_Db.Prepared("SELECT * FROM " + Quoted(table) + order + " LIMIT ?1");
    // SQLite reads a negative LIMIT as no limit, so a negative count returns the whole table.
    st.Bind(1, static_cast<std::int64_t>(count));
    while (st.Step()) {
        Row row;
        for (int c = 0; c < st.ColumnCount(); ++c) {
            if (!st.IsNull(c)) row.emplace_back(st.ColumnName(c), st.Text(c));
        }
        rows.push_back(std::move(row));
    }
    st.Reset();
    return rows;
}

}  // namespace backend
