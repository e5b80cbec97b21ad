/*
 * Brings a SQLite store up to the table layout this build expects. The layout is held as an
 * ordered list of SQL scripts, and the store records in its own user_version how many of them it
 * has had. MigrateSchema compares that number with the length of the list, runs the missing
 * scripts in order inside one transaction, and refuses a store whose number is higher. It has to
 * run before code that relies on these tables.
 */
#include "backend/Schema.h"

#include <string>
#include <vector>

#include "backend/Log.h"

namespace backend {
namespace {

// Each entry moves the store from version i to i + 1. Entries are never
// edited once released: a change of schema is a new entry.
const std::vector<const char*>& Migrations() {
    // Built on the first call and shared by later ones; the pointers are to string literals, which
    // live as long as the program. Position carries meaning: the entry at index 0 takes a store
    // from 0 to 1, so inserting, removing or reordering entries would make existing stores skip a
    // script or run the wrong one. Append only.
    static const std::vector<const char*> migrations = {
        // 1: apps, identities, configurations, content, versions, analytics.
        R"sql(
CREATE TABLE apps (
    bundle_id TEXT PRIMARY KEY,
    product_name TEXT NOT NULL DEFAULT '',
    default_config TEXT
);
CREATE TABLE configurations (
    uuid TEXT PRIMARY KEY,
    bundle_id TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE config_assignments (
    app_uuid TEXT NOT NULL,
    os_uuid TEXT NOT NULL,
    user_uuid TEXT NOT NULL,
    config_uuid TEXT NOT NULL,
    PRIMARY KEY (app_uuid, os_uuid, user_uuid)
);
CREATE TABLE app_versions (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL UNIQUE,
    bundle_id TEXT NOT NULL,
    major INTEGER NOT NULL,
    minor INTEGER NOT NULL,
    review INTEGER NOT NULL,
    platform TEXT NOT NULL,
    flag INTEGER NOT NULL DEFAULT 0,
    update_url TEXT NOT NULL DEFAULT '',
    published_at TEXT NOT NULL
);
CREATE INDEX app_versions_by_bundle ON app_versions (bundle_id, platform);
CREATE TABLE contents (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL UNIQUE,
    config_uuid TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    file_name TEXT NOT NULL
);
CREATE INDEX contents_by_config ON contents (config_uuid);
CREATE TABLE content_versions (
    uuid TEXT NOT NULL,
    version INTEGER NOT NULL,
    stored_name TEXT NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    published_at TEXT NOT NULL,
    PRIMARY KEY (uuid, version)
);
CREATE TABLE os_identities (
    uuid TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    platform TEXT NOT NULL,
    lang TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (type, platform, lang)
);
CREATE TABLE app_identities (
    uuid TEXT PRIMARY KEY,
    bundle_identifier TEXT NOT NULL,
    version TEXT NOT NULL,
    lang TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (bundle_identifier, version, lang)
);
CREATE TABLE user_identities (
    uuid TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    lang TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (type, lang)
);
CREATE TABLE service_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE kl_stats_sessions (
    "session_UUID" TEXT PRIMARY KEY,
    "bundle_ID" TEXT, "analytics_date" TEXT, "device_UUID" TEXT, "user_UUID" TEXT,
    "software_UUID" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE kl_stats_localization_events (
    "event_UUID" TEXT PRIMARY KEY,
    "session_UUID" TEXT, "event_time" TEXT, "latitude" TEXT, "longitude" TEXT, "description" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE kl_stats_app_events (
    "event_UUID" TEXT PRIMARY KEY,
    "session_UUID" TEXT, "event_time" TEXT, "parentUUID" TEXT, "description" TEXT,
    "metaUUID" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE kl_stats_user_events (
    "event_UUID" TEXT PRIMARY KEY,
    "session_UUID" TEXT, "event_time" TEXT, "action" TEXT, "description" TEXT, "uiType" TEXT,
    "metaUUID" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE kl_stats_meta (
    "UUID" TEXT PRIMARY KEY,
    "parentUUID" TEXT, "keyMeta" TEXT, "valueMeta" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE kl_stats_users (
    "user_UUID" TEXT PRIMARY KEY,
    "ID" TEXT, "about" TEXT, "age_range" TEXT, "bio" TEXT, "birthday" TEXT, "email" TEXT,
    "user_name" TEXT, "first_name" TEXT, "middle_name" TEXT, "last_name" TEXT, "gender" TEXT,
    "hometown" TEXT, "location" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE kl_stats_hardware (
    "deviceUniqueIdentifier" TEXT PRIMARY KEY,
    "deviceModel" TEXT, "deviceName" TEXT, "deviceType" TEXT, "graphicsDeviceID" TEXT,
    "graphicsDeviceName" TEXT, "graphicsDeviceType" TEXT, "graphicsDeviceVendor" TEXT,
    "graphicsDeviceVendorID" TEXT, "graphicsMemorySize" TEXT, "systemMemorySize" TEXT,
    "processorCount" TEXT, "processorFrequency" TEXT, "processorType" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE kl_stats_software (
    "software_UUID" TEXT PRIMARY KEY,
    "bundleIdentifier" TEXT, "companyName" TEXT, "genuine" TEXT, "genuineCheckAvailable" TEXT,
    "installMode" TEXT, "platform" TEXT, "productName" TEXT, "operatingSystem" TEXT,
    "systemLanguage" TEXT, "engine" TEXT, "runtime" TEXT, "appVersion" TEXT,
    other_fields TEXT, received_at TEXT NOT NULL, deliveries INTEGER NOT NULL DEFAULT 1
);
)sql",
    };
    return migrations;
}

// SQLite keeps user_version in the database file itself and reports 0 for a new one, so an empty
// store needs no special case: it starts at the first script.
int ReadVersion(Database& db) {
    Statement& st = db.Prepared("PRAGMA user_version");
    const int version = st.Step() ? static_cast<int>(st.Int(0)) : 0;
    // The statement is held by reference and outlives this call, so it is reset here; left on its
    // row, it would keep its read open while the scripts run.
    st.Reset();
    return version;
}

}  // namespace

int CurrentSchemaVersion() {
    // The length of the list is the version, so appending a script raises it with no second
    // constant to keep in step.
    return static_cast<int>(Migrations().size());
}

// Throws DatabaseError on failure, with the file's path in the message. A store that is already
// current passes through with no script run and nothing logged.
void MigrateSchema(Database& db) {
    const int current = CurrentSchemaVersion();
    // Declared outside the try because the checks after it need the version the store had before
    // migration; the loops count with their own variable and leave this one alone.
    int found = 0;
    try {
        // The version is read inside the same transaction that changes it, so the scripts and the
        // number they depend on succeed or fail together.
        Database::Transaction transaction(db);
        found = ReadVersion(db);
        // With found 0 and current 1, one pass runs entry 0 and stores 1. With found equal to or
        // above current, no pass runs and the commit changes nothing.
        for (int version = found; version < current; ++version) {
            db.Exec(Migrations()[static_cast<std::size_t>(version)]);
            db.Exec("PRAGMA user_version = " + std::to_string(version + 1));
        }
        transaction.Commit();
    } catch (const DatabaseError& e) {
        throw DatabaseError("cannot make the tables of the database " + db.File().string() + ": " +
                            e.what());
    }
    // Tested after the try block, so that this refusal is not caught above and reworded as a
    // failure to make tables.
    if (found > current) {
        throw DatabaseError("the database " + db.File().string() + " has schema version " +
                            std::to_string(found) + ", newer than this service's " +
                            std::to_string(current) + "; refusing to use it");
    }
    // Told only once committed: a migration that failed was undone whole.
    for (int version = found; version < current; ++version) {
        LogInfo("database " + db.File().string() + " migrated to schema version " +
                std::to_string(version + 1));
    }
}

}  // namespace backend
