// Storing the analytics records: once per identifier, values as received.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BackendTestKit.h"
#include "backend/Database.h"
#include "backend/Schema.h"

namespace {

using backend_test::Answer;
using backend_test::Encode;
using backend_test::Post;
using Fields = std::vector<std::pair<std::string, std::string>>;

// One record of each kind the app uploads, as its forms carry them.
struct RecordCase {
    // Becomes the last part of the generated test name, so it must be unique and hold only
    // characters that gtest accepts there.
    const char* name;
    std::string function;
    // Where the record must land. For the three event kinds it has to agree with the table_name
    // field, as they share one function.
    std::string table;
    // Name of the identifying field. It must appear in the fields and also be a column of the
    // table, because the test looks up the stored row with it.
    std::string key;
    // Sent in this order, and all but table_name are compared with the column of the same name.
    Fields fields;
};

// Test listings name a case, not its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Values such as "45,4642", "3.5E+3" and "True" are deliberate: each would come back changed if
// the store read it as a number or a flag and wrote it out again. A new kind of record needs only
// another entry here.
const std::vector<RecordCase>& Records() {
    static const std::vector<RecordCase> records = {
        {"Session",
         "statsCrateNew",
         "kl_stats_sessions",
         "session_UUID",
         {{"bundle_ID", "com.kelmo.moravel"},
          {"session_UUID", "s-1"},
          {"analytics_date", "2024-05-01 10:00:00"},
          {"device_UUID", "d-1"},
          {"user_UUID", "u-1"},
          {"software_UUID", "sw-1"}}},
        {"LocationEvent",
         "statsAddEvent",
         "kl_stats_localization_events",
         "event_UUID",
         {{"session_UUID", "s-1"},
          {"event_UUID", "le-1"},
          {"event_time", "2024-05-01 10:00:01"},
          {"latitude", "45,4642"},
          {"longitude", "9.19"},
          {"description", "GEO_IP_INFO"},
          {"table_name", "kl_stats_localization_events"}}},
        {"AppEvent",
         "statsAddEvent",
         "kl_stats_app_events",
         "event_UUID",
         {{"session_UUID", "s-1"},
          {"event_UUID", "ae-1"},
          {"event_time", "t"},
          {"parentUUID", ""},
          {"description", "start"},
          {"metaUUID", ""},
          {"table_name", "kl_stats_app_events"}}},
        {"UserEvent",
         "statsAddEvent",
         "kl_stats_user_events",
         "event_UUID",
         {{"session_UUID", "s-1"},
          {"event_UUID", "ue-1"},
          {"event_time", "t"},
          {"action", "open"},
          {"description", "Start Marker Tracking"},
          {"uiType", "camera"},
          {"metaUUID", "m-1"},
          {"table_name", "kl_stats_user_events"}}},
        {"Meta",
         "statsAddUpdateMeta",
         "kl_stats_meta",
         "UUID",
         {{"UUID", "m-1"},
          {"parentUUID", "ue-1"},
          {"keyMeta", "marker"},
          {"valueMeta", "sample_kitchen"}}},
        {"User",
         "statsAddUpdateUser",
         "kl_stats_users",
         "user_UUID",
         {{"ID", ""},
          {"about", ""},
          {"age_range", "{agemin:0,agemax:0}"},
          {"bio", ""},
          {"birthday", ""},
          {"email", "demo@example.com"},
          {"user_name", "DefaultUser"},
          {"first_name", ""},
          {"middle_name", ""},
          {"last_name", ""},
          {"gender", ""},
          {"hometown", ""},
          {"location", ""},
          {"user_UUID", "u-1"}}},
        {"Hardware",
         "statsAddUpdateHardware",
         "kl_stats_hardware",
         "deviceUniqueIdentifier",
         {{"deviceModel", "Tablet 10"},
          {"deviceName", "Kitchen tablet"},
          {"deviceType", "Handheld"},
          {"deviceUniqueIdentifier", "d-1"},
          {"graphicsDeviceID", "0"},
          {"graphicsDeviceName", "gpu"},
          {"graphicsDeviceType", "Vulkan"},
          {"graphicsDeviceVendor", "v"},
          {"graphicsDeviceVendorID", "0"},
          {"graphicsMemorySize", "2048"},
          {"systemMemorySize", "3.5E+3"},
          {"processorCount", "8"},
          {"processorFrequency", "2000"},
          {"processorType", "ARM64"}}},
        {"Software",
         "statsAddUpdateSoftware",
         "kl_stats_software",
         "software_UUID",
         {{"bundleIdentifier", "com.kelmo.moravel"},
          {"companyName", "Kelmo"},
          {"genuine", "True"},
          {"genuineCheckAvailable", "False"},
          {"installMode", "Store"},
          {"platform", "Android"},
          {"productName", "Moravel"},
          {"operatingSystem", "Android OS 13"},
          {"systemLanguage", "Italian"},
          {"engine", "1.0"},
          {"runtime", "IL2CPP"},
          {"appVersion", "1.3.0"},
          {"software_UUID", "sw-1"}}},
    };
    return records;
}

// Shared ground for the store tests: records go in over HTTP through Send, and are read back by
// Stored from the database file itself, so a check does not depend on what the server says it
// stored. gtest makes a new fixture object for each test, so each has its own server.
class StatsTest : public testing::Test {
protected:
    backend_test::TestServer m_Server;

    // True only for status 200 with a readable answer whose success flag is set. The null check
    // has to come before the lookup, since a null answer has no flag to read.
    bool Send(const std::string& function, const Fields& fields) {
        const auto result = Post(m_Server.Api(function), Encode(fields));
        const auto answer = Answer(result);
        return result.status == 200 && !answer.is_null() && answer["success"].get<bool>();
    }

    // A stored column of one record, read as the bytes that were stored.
    std::optional<std::string> Stored(const std::string& table, const std::string& key,
                                      const std::string& id, const std::string& column) {
        backend::Database db(m_Server.DataDir() / "moravel-backend.sqlite");
        // Table and column names cannot be bound, so they are joined into the SQL and must come
        // from the tests' own constants. The identifier is a value and is bound.
        auto& st =
            db.Prepared("SELECT \"" + column + "\" FROM " + table + " WHERE \"" + key + "\" = ?1");
        st.Bind(1, std::string_view(id));
        // Three outcomes stay apart: no such row gives nullopt, a NULL column gives the marker
        // "<null>", and anything else gives the stored bytes. A check for a missing field can
        // therefore not pass because the whole row is missing.
        if (!st.Step()) return std::nullopt;
        if (st.IsNull(0)) return std::string("<null>");
        return st.Text(0);
    }
};

// Adds the record as a parameter to the fixture, so the test below runs once for each kind, with a
// new server each time.
class StatsRecords : public StatsTest, public testing::WithParamInterface<RecordCase> {};

// The second Send must succeed too: a repeated record is answered as done and counted, not refused
// as a duplicate.
TEST_P(StatsRecords, ARecordSentTwiceIsStoredOnceWithEveryField) {
    const auto& c = GetParam();
    ASSERT_TRUE(Send(c.function, c.fields));
    ASSERT_TRUE(Send(c.function, c.fields));
    EXPECT_EQ(m_Server.Count(c.table), 1);
    std::string id;
    // Finds the record's own identifier among its fields; for Meta the key is "UUID" and the
    // identifier "m-1".
    for (const auto& [name, value] : c.fields) {
        if (name == c.key) id = value;
    }
    // The counter is read as text like any other column, hence "2" in quotes.
    EXPECT_EQ(Stored(c.table, c.key, id, "deliveries"), "2");
    for (const auto& [name, value] : c.fields) {
        // This field picks the destination table for an event and is not compared as a column.
        if (name == "table_name") continue;
        // The value is compared as text, so a memory size sent as "3.5E+3" must come back like
        // that and not as 3500.
        EXPECT_EQ(Stored(c.table, c.key, id, name), value) << name;
    }
}

// The name function gives each run a readable ending, such as Meta or Hardware, in place of an
// index.
INSTANTIATE_TEST_SUITE_P(Kinds, StatsRecords, testing::ValuesIn(Records()),
                         [](const auto& info) { return std::string(info.param.name); });

// The two rules for a repeated identifier side by side. Hardware describes a device as it is now,
// so the later model wins; an event is something that happened once, so the later description is
// dropped although the upload still succeeds.
TEST_F(StatsTest, UpdatesReplaceWhileSessionsAndEventsKeepTheFirstCopy) {
    ASSERT_TRUE(Send("statsAddUpdateHardware",
                     {{"deviceUniqueIdentifier", "d-1"}, {"deviceModel", "old"}}));
    ASSERT_TRUE(Send("statsAddUpdateHardware",
                     {{"deviceUniqueIdentifier", "d-1"}, {"deviceModel", "new"}}));
    EXPECT_EQ(Stored("kl_stats_hardware", "deviceUniqueIdentifier", "d-1", "deviceModel"), "new");

    const Fields first = {
        {"event_UUID", "e-1"}, {"description", "first"}, {"table_name", "kl_stats_app_events"}};
    const Fields again = {
        {"event_UUID", "e-1"}, {"description", "second"}, {"table_name", "kl_stats_app_events"}};
    ASSERT_TRUE(Send("statsAddEvent", first));
    ASSERT_TRUE(Send("statsAddEvent", again));
    EXPECT_EQ(Stored("kl_stats_app_events", "event_UUID", "e-1", "description"), "first");
    EXPECT_EQ(m_Server.Count("kl_stats_app_events"), 1);
}

// Uploads can arrive in any order, so an event naming an unknown session must be accepted. A
// foreign key enforced from events to sessions would make the first Send fail.
TEST_F(StatsTest, AnEventMayArriveBeforeItsSession) {
    ASSERT_TRUE(Send("statsAddEvent", {{"session_UUID", "late"},
                                       {"event_UUID", "early"},
                                       {"table_name", "kl_stats_user_events"}}));
    ASSERT_TRUE(Send("statsCrateNew", {{"session_UUID", "late"}}));
    EXPECT_EQ(m_Server.Count("kl_stats_user_events"), 1);
    EXPECT_EQ(m_Server.Count("kl_stats_sessions"), 1);
}

TEST_F(StatsTest, ValuesAreStoredAsReceivedWhateverTheyHold) {
    // The order matters: valid UTF-8 comes first, then the malformed values. The value with a NUL
    // is given its length, 3 + 1 + 6 = 10, because a plain literal would end at the NUL and test
    // only "nul".
    const std::vector<std::string> values = {
        "",
        "45,4642",
        "-1.5E+3",
        "Citt\xc3\xa0 \xe2\x9c\x93 \xf0\x9f\x8d\x95",
        "a'b\"c; DROP TABLE kl_stats_sessions; --",
        std::string("nul\0inside", 10),
        std::string(3000, 'x'),
        // Not UTF-8 from here on: kept as bytes (a blob), where text is kept
        // as text for whoever reads the store.
        "\xff\xfe not UTF-8 \xc0\xaf",
        "surrogate \xed\xa0\x80",
        "cut short \xe2\x9c",
    };
    // Index of the first malformed value: seven valid ones stand at 0 to 6. A valid value added to
    // the list must go before it and raise this number.
    const std::size_t firstNotUtf8 = 7;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value gets its own identifier. With a shared one the store would keep the first
        // description and the later values would never be written.
        const std::string id = "v-" + std::to_string(i);
        ASSERT_TRUE(Send("statsAddEvent", {{"event_UUID", id},
                                           {"description", values[i]},
                                           {"table_name", "kl_stats_app_events"}}));
        EXPECT_EQ(Stored("kl_stats_app_events", "event_UUID", id, "description"), values[i]) << i;
        backend::Database db(m_Server.DataDir() / "moravel-backend.sqlite");
        // typeof gives SQLite's storage class for the value itself, which a comparison of bytes
        // cannot show.
        auto& type = db.Prepared(
            "SELECT typeof(description) FROM kl_stats_app_events WHERE event_UUID = ?1");
        type.Bind(1, std::string_view(id));
        ASSERT_TRUE(type.Step());
        // Values 0 to 6 must be text. Values 7 to 9 must be blobs: a byte that never occurs in
        // UTF-8, an encoded surrogate, and a three-byte character missing its last byte.
        EXPECT_EQ(type.Text(0), i < firstNotUtf8 ? "text" : "blob") << i;
    }
    // Counting works only if the table still exists, so this also shows that the DROP TABLE value
    // was stored and not run. No session was sent, and events must not create one.
    EXPECT_EQ(m_Server.Count("kl_stats_sessions"), 0);
}

TEST_F(StatsTest, FieldsWithoutAColumnAreKeptAndMissingOnesStayNull) {
    // One field without a column, and none of the session's other columns.
    ASSERT_TRUE(Send("statsCrateNew", {{"session_UUID", "s-9"}, {"newField", "kept"}}));
    // An unknown field goes into other_fields as name=value, so data from an app that sends more
    // than the schema knows is not lost.
    EXPECT_EQ(Stored("kl_stats_sessions", "session_UUID", "s-9", "other_fields"), "newField=kept");
    // A field that was not sent reads as NULL, which keeps it apart from one sent with an empty
    // value.
    EXPECT_EQ(Stored("kl_stats_sessions", "session_UUID", "s-9", "device_UUID"), "<null>");
}

TEST_F(StatsTest, ASuccessfulAnswerComesAfterTheCommit) {
    ASSERT_TRUE(Send("statsCrateNew", {{"session_UUID", "durable"}}));
    // Another connection sees the record at once: the answer came after the commit.
    EXPECT_EQ(Stored("kl_stats_sessions", "session_UUID", "durable", "session_UUID"), "durable");
}

// The app deletes its own copy of a record on success, and a device keeps
// an identifier it is handed: neither may be promised before the disk has it.
TEST_F(StatsTest, NothingIsAnsweredAsDoneWhenItsCommitCannotReachTheDisk) {
    // A first commit that succeeds makes sure the write-ahead log exists before it is taken away.
    ASSERT_TRUE(Send("statsCrateNew", {{"session_UUID", "before"}}));
    const auto log = m_Server.DataDir() / "moravel-backend.sqlite-wal";
    ASSERT_TRUE(std::filesystem::exists(log));
    // Removing the file takes only its name: a descriptor the server holds stays usable, so writes
    // to the log can go on without an error while nobody opening the store later would find them.
    // The server has to notice this by itself.
    std::filesystem::remove(log);
    // One call stores a record and the other asks for an identifier. They are the two promises
    // named above, and both must fail the same way.
    const struct {
        const char* function;
        Fields fields;
    } calls[] = {
        {"statsCrateNew", {{"session_UUID", "after"}}},
        {"dataGetOsUUID", {{"type", "Handheld"}, {"platform", "Android"}, {"lang", "Welsh"}}},
    };
    for (const auto& c : calls) {
        const auto result = Post(m_Server.Api(c.function), Encode(c.fields));
        EXPECT_EQ(result.status, 500) << c.function << ": " << result.body;
        const auto answer = Answer(result);
        // Stops here on an unreadable answer, since the checks below look fields up in it.
        ASSERT_FALSE(answer.is_null()) << c.function;
        EXPECT_FALSE(answer["success"].get<bool>()) << c.function;
        EXPECT_EQ(answer["result"], "") << c.function;
        // The error has to mention the log, so that a 500 for some unrelated reason does not pass.
        EXPECT_NE(answer["error"].get<std::string>().find("log"), std::string::npos)
            << c.function << ": " << answer["error"];
    }
}

// Every device's identifiers and whereabouts: not for other users of the machine.
TEST(Schema, ANewStoreIsForItsOwnerOnly) {
    backend_test::TempDir dir;
    // With this mask a file created in the usual way is readable by everyone (0666 becomes 0644),
    // so 0600 can only come from the store's own care. The old mask is put back at the end because
    // it belongs to the whole process.
    const mode_t before = ::umask(022);
    {
        // The files are checked while the store is open, because SQLite normally removes the -wal
        // and -shm files when the last connection closes.
        backend::Store store(dir.Path());
        // A write makes SQLite create the two side files, so that there is something to check.
        store.Db().Exec("CREATE TABLE probe(x)");
        for (const char* name : {"moravel-backend.sqlite", "moravel-backend.sqlite-wal",
                                 "moravel-backend.sqlite-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir.Path() / name).c_str(), &st), 0) << name;
            // The mask drops the file type bits and leaves the permissions.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
    ::umask(before);
}

// SQLite names no reason of its own for a file it cannot open (no room for a
// descriptor, a read-only disk, a file where a folder should be).
TEST(Schema, AStoreThatCannotBeOpenedSaysTheSystemsReason) {
    backend_test::TempDir dir;
    const std::filesystem::path notFolder = dir.Path() / "file";
    { std::ofstream(notFolder) << "x"; }
    try {
        // The parent of this path is a plain file, so the system refuses to open it with ENOTDIR.
        backend::Database db(notFolder / "moravel-backend.sqlite");
        // Reached only if the constructor did not throw.
        FAIL() << "a store under a file was opened";
    } catch (const backend::DatabaseError& e) {
        // Compared with the system's own wording and not a fixed English text, which may differ
        // between platforms and locales.
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOTDIR)), std::string::npos)
            << e.what();
    }
}

TEST(Schema, AStoreIsMigratedOnFirstOpenAndANewerOneIsRefused) {
    backend_test::TempDir dir;
    {
        // Opening an empty folder creates the store and brings it to the current schema, whose
        // number SQLite keeps in user_version.
        backend::Store store(dir.Path());
        auto& st = store.Db().Prepared("PRAGMA user_version");
        ASSERT_TRUE(st.Step());
        EXPECT_EQ(st.Int(0), backend::CurrentSchemaVersion());
    }
    {
        backend::Store again(dir.Path());  // opening a current store changes nothing
        // Stands in for a store written by a later release. The block closes it, so the next open
        // reads the number afresh from the file.
        again.Db().Exec("PRAGMA user_version = 999");
    }
    try {
        // Must throw and not migrate: this code cannot know what a later schema means.
        backend::Store newer(dir.Path());
        FAIL() << "a store of a newer schema was opened";
    } catch (const backend::DatabaseError& e) {
        // The message has to name the version it found.
        EXPECT_NE(std::string(e.what()).find("999"), std::string::npos) << e.what();
    }
}

}  // namespace
