// The app's API over a real socket: each function's answer as the app reads it.
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <optional>
#include <set>
#include <tuple>

#include "BackendTestKit.h"
#include "backend/Admin.h"
#include "backend/Database.h"
#include "backend/Log.h"

namespace {

using backend_test::Answer;
using backend_test::Encode;
using backend_test::Exchange;
using backend_test::Get;
using backend_test::Post;
using backend_test::ResultArray;
using json = nlohmann::ordered_json;

// The seed, the published versions and the requests have to agree on this bundle, because versions
// and configurations are looked up by it.
constexpr const char* kBundle = "com.kelmo.moravel";

// Gives each test a running server with its own data folder and the demo content. Tests reach the
// server through its listeners and, where they need other records, open a second Store or Database
// on the same folder while it runs.
class ApiTest : public testing::Test {
protected:
    ApiTest()
        : m_Server([](backend::ServerOptions& o) {
              // Port 0 lets the system choose a free port; the GeoIP test reaches this listener
              // through PlainUrl.
              o.plainPort = 0;
              // Several tests are built around this limit: they send bodies of 4096 and 4097 bytes
              // and look for "4096" in the reason given. Changing it means changing them.
              o.maxBodyBytes = 4096;
          }) {
        // The server member is already constructed when this body runs, so the demo data arrives
        // in a store that is in use, and the server has to see it without a restart.
        backend::Store store(m_Server.DataDir());
        backend::DemoRequest demo;
        demo.bundle = kBundle;
        demo.version = "1.3.0";
        backend::SeedDemo(store, demo);
    }

    // Expects status 200 for refusals too, because the API reports those in the "success" and
    // "error" members. A caller that expects another status has to use Post directly.
    json Call(const std::string& function,
              const std::vector<std::pair<std::string, std::string>>& fields) {
        const auto result = Post(m_Server.Api(function), Encode(fields));
        EXPECT_EQ(result.status, 200) << result.body;
        return Answer(result);
    }

    // The one UUID of an identification answer, read the way the app reads it.
    std::string Uuid(const std::string& function,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
        const json answer = Call(function, fields);
        if (answer.is_null() || !answer["success"].get<bool>()) {
            ADD_FAILURE() << function << ": " << answer.dump();
            return "";
        }
        // The result is a string that holds JSON text, so it is parsed a second time.
        std::string text = answer["result"].get<std::string>();
        EXPECT_EQ(text.front(), '[');
        // Removes every square bracket, which turns [{"UUID":"a"}] into the single object
        // {"UUID":"a"}. With two records the remaining text would no longer be valid JSON, so the
        // answer has to hold exactly one.
        std::erase(text, '[');
        std::erase(text, ']');
        const json record = json::parse(text);
        // For an object, size counts its members: UUID must be the only one.
        EXPECT_EQ(record.size(), 1u) << text;
        const std::string uuid = record.value("UUID", "");
        EXPECT_FALSE(uuid.empty());
        return uuid;
    }

    // The language is part of the form that identifies the app, so another language yields another
    // identifier.
    std::string AppUuid(const std::string& lang = "Italian") {
        return Uuid("dataGetAppUUID",
                    {{"bundleIdentifier", kBundle}, {"version", "1.3.0"}, {"lang", lang}});
    }
    std::string OsUuid() {
        return Uuid("dataGetOsUUID",
                    {{"type", "Handheld"}, {"platform", "Android"}, {"lang", "Italian"}});
    }
    std::string UserUuid() {
        return Uuid("dataGetUserUUID", {{"type", "Default"}, {"lang", "Italian"}});
    }

    backend_test::TestServer m_Server;
};

TEST_F(ApiTest, UpdateCheckListsThePublishedVersionsOfTheBundleInOrder) {
    backend::Store store(m_Server.DataDir());
    backend::PublishAppRequest older;
    older.bundle = kBundle;
    older.version = "1.2.9";
    older.updateUrl = "https://store.example/older";
    backend::PublishAppVersion(store, older);
    backend::PublishAppRequest other;
    // Would appear in the list if the answer were not limited to the bundle asked for.
    other.bundle = "com.other.app";
    other.version = "9.9.9";
    backend::PublishAppVersion(store, other);

    const auto result = Post(m_Server.Api("applicationUpdateCheck"),
                             Encode({{"bundleIdentifier", kBundle}, {"platform", "android"}}));
    const json versions = ResultArray(result);
    ASSERT_EQ(versions.size(), 2u) << result.body;
    const std::vector<std::string> members = {"UUID",   "bundleID", "major", "minor",
                                              "review", "platform", "flag",  "updateUrl"};
    for (const auto& record : versions) {
        std::vector<std::string> names;
        // ordered_json keeps the members as they were sent, so this compares their order as well
        // as their names.
        for (auto it = record.begin(); it != record.end(); ++it) names.push_back(it.key());
        EXPECT_EQ(names, members);
        EXPECT_TRUE(record["major"].is_number_integer() && record["minor"].is_number_integer() &&
                    record["review"].is_number_integer() && record["flag"].is_number_integer());
        EXPECT_EQ(record["bundleID"], kBundle);
    }
    EXPECT_EQ(versions[0]["UUID"], backend::kDemoVersionUuid);
    EXPECT_EQ(versions[0]["major"], 1);
    EXPECT_EQ(versions[0]["minor"], 3);
    EXPECT_EQ(versions[0]["review"], 0);
    // The version text is split at its dots: "1.2.9" becomes major 1, minor 2 and review 9, and
    // the seeded "1.3.0" ends in review 0.
    EXPECT_EQ(versions[1]["review"], 9);
    EXPECT_EQ(versions[1]["updateUrl"], "https://store.example/older");
}

TEST_F(ApiTest, UpdateCheckOfAnUnknownBundleOrPlatformIsAnEmptyList) {
    for (const auto& [bundle, platform] : std::vector<std::pair<std::string, std::string>>{
             {"com.unknown.app", "android"}, {kBundle, "ios"}}) {
        const auto result = Post(m_Server.Api("applicationUpdateCheck"),
                                 Encode({{"bundleIdentifier", bundle}, {"platform", platform}}));
        const json answer = Answer(result);
        ASSERT_FALSE(answer.is_null());
        EXPECT_TRUE(answer["success"].get<bool>());
        // Nothing found is still a success, and its result is the text of an empty array. A
        // refusal has an empty string there, so the two can be told apart.
        EXPECT_EQ(answer["result"], "[]") << bundle << " " << platform;
    }
}

TEST_F(ApiTest, IdentifiersAreStablePerFormAndSurviveARestart) {
    const std::string os = OsUuid();
    const std::string app = AppUuid();
    const std::string user = UserUuid();
    const std::string appEnglish = AppUuid("English");
    // Asking again with the same fields must return the stored identifier instead of making a new
    // one.
    EXPECT_EQ(os, OsUuid());
    EXPECT_EQ(app, AppUuid());
    EXPECT_EQ(user, UserUuid());
    EXPECT_NE(app, appEnglish);
    // A set drops duplicates, so a size of 4 proves that the four identifiers differ from one
    // another.
    EXPECT_EQ(std::set<std::string>({os, app, user, appEnglish}).size(), 4u);

    // The data folder is kept across the restart, so identifiers held only in memory would come
    // out different below.
    m_Server.Restart();
    EXPECT_EQ(os, OsUuid());
    EXPECT_EQ(app, AppUuid());
    EXPECT_EQ(user, UserUuid());
    EXPECT_EQ(appEnglish, AppUuid("English"));
}

TEST_F(ApiTest, AServiceThatClosedConnectionsStartsAgainOnItsPort) {
    // The service closes first here, so its side of the connection waits
    // out the close on the listening port.
    Exchange(m_Server.Url(),
             "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n");
    // Noted before the restart, because the app's address for the service must not change with it.
    const std::string url = m_Server.Url();
    // The side that closes a TCP connection first keeps it in TIME_WAIT for a while. Binding the
    // same port again can fail during that time unless the listening socket allows the address to
    // be reused.
    ASSERT_NO_THROW(m_Server.Restart());
    EXPECT_EQ(m_Server.Url(), url);
    EXPECT_TRUE(Answer(Post(m_Server.Api("connectionCheck"), ""))["success"].get<bool>());
}

TEST_F(ApiTest, ConfigurationIsTheAssignedOneOrTheBundleDefault) {
    const std::string app = AppUuid();
    const std::string os = OsUuid();
    const std::string user = UserUuid();
    // Only the user varies between calls; app and system stay the same, so a different answer is
    // due to the user alone.
    const auto config = [&](const std::string& forUser) {
        return Uuid("dataGetConfigUUID",
                    {{"UUID_app", app}, {"UUID_os", os}, {"UUID_user", forUser}});
    };
    // No assignment exists yet, so the bundle's default configuration answers.
    EXPECT_EQ(config(user), backend::kDemoConfigUuid);

    backend::Store store(m_Server.DataDir());
    const std::string special = backend::AddConfiguration(store, kBundle, "", "testers", false);
    backend::AssignConfiguration(store, app, os, user, special);
    EXPECT_EQ(config(user), special);
    // A mistyped identifier would make an assignment no device ever asks for.
    for (const auto& [a, o, u, named] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"typo", os, user, "UUID_app"},
             {app, "typo", user, "UUID_os"},
             {app, os, "typo", "UUID_user"}}) {
        // Each round spoils one identifier and leaves the other two valid, so the message has to
        // name the right field. The ADD_FAILURE is reached only if the call returns without
        // throwing.
        try {
            backend::AssignConfiguration(store, a, o, u, special);
            ADD_FAILURE() << named << " was not checked";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(named + " \"typo\""), std::string::npos)
                << e.what();
        }
    }
    // Just the valid assignment was stored; the three refused ones left no row behind.
    EXPECT_EQ(m_Server.Count("config_assignments"), 1);
    // An unknown user is not an error when a configuration is asked for: it gets the bundle's
    // default. An unknown app, tried next, is refused, since without it there is no bundle to take
    // a default from.
    EXPECT_EQ(config("someone-else"), backend::kDemoConfigUuid);

    const json unknown =
        Call("dataGetConfigUUID", {{"UUID_app", "nobody"}, {"UUID_os", os}, {"UUID_user", user}});
    EXPECT_FALSE(unknown["success"].get<bool>());
    EXPECT_EQ(unknown["result"], "");
    EXPECT_NE(unknown["error"].get<std::string>().find("UUID_app"), std::string::npos);
}

TEST_F(ApiTest, ContentListGivesFetchablePathsWithTheirRealSizes) {
    const auto result =
        Post(m_Server.Api("dataGetContents"), Encode({{"UUID_config", backend::kDemoConfigUuid}}));
    const json entries = ResultArray(result);
    ASSERT_GE(entries.size(), 2u) << result.body;
    std::set<std::string> types;
    std::set<std::string> names;
    for (const auto& entry : entries) {
        std::vector<std::string> members;
        for (auto it = entry.begin(); it != entry.end(); ++it) members.push_back(it.key());
        EXPECT_EQ(members,
                  (std::vector<std::string>{"UUID", "path", "version", "mime_type", "size"}));
        ASSERT_TRUE(entry["size"].is_number_unsigned());
        const std::string path = entry["path"];
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the path begins with the service's own URL and a slash. The app can then fetch the path
        // as it stands.
        EXPECT_EQ(path.rfind(m_Server.Url() + "/", 0), 0u) << path;
        // Keeps the part after the last slash, the file name, for the uniqueness check after the
        // loop.
        names.insert(path.substr(path.rfind('/') + 1));
        types.insert(entry["mime_type"].get<std::string>());

        const auto file = Get(path);
        EXPECT_EQ(file.status, 200);
        // The size in the list, the bytes received and the Content-Length header must agree, so
        // each file is really fetched and not just looked up.
        EXPECT_EQ(file.body.size(), entry["size"].get<std::uint64_t>());
        EXPECT_EQ(file.contentLength, std::to_string(file.body.size()));
    }
    EXPECT_GE(types.size(), 2u);
    EXPECT_EQ(names.size(), entries.size()) << "each content needs a file name of its own";
}

TEST_F(ApiTest, ContentListOfAnUnknownConfigurationIsRefused) {
    const json answer = Call("dataGetContents", {{"UUID_config", "no-such-config"}});
    // Unlike a bundle without versions, an unknown configuration is a failure and not an empty
    // list.
    EXPECT_FALSE(answer["success"].get<bool>());
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
}

// One request the API must refuse. The name becomes part of the test's name, the body is sent as
// it stands, already encoded, and "said" is a piece of the expected reason, not the whole of it.
struct BadRequest {
    const char* name;
    std::string function;
    std::string body;
    std::string said;
};

// Test listings name a case, not its bytes.
void PrintTo(const BadRequest& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter to the API fixture, so each case below gets a fresh server and cannot be
// affected by the one before.
class ApiBadRequests : public ApiTest, public testing::WithParamInterface<BadRequest> {};

TEST_P(ApiBadRequests, AreRefusedWithAReasonUnderStatus200) {
    const auto& c = GetParam();
    const auto result = Post(m_Server.Api(c.function), c.body);
    // A refused request still answers 200; the reason is in the body, and the result stays an
    // empty string.
    EXPECT_EQ(result.status, 200);
    const json answer = Answer(result);
    ASSERT_FALSE(answer.is_null());
    EXPECT_FALSE(answer["success"].get<bool>());
    EXPECT_EQ(answer["result"], "");
    EXPECT_NE(answer["error"].get<std::string>().find(c.said), std::string::npos)
        << answer["error"];
}

// The bodies are written by hand so that they can break rules an encoder would keep: "%E" lacks
// its second hex digit, and one form names a field twice. Table names are compared after decoding,
// so text added behind a known name makes it unknown, and so does the name of a table that holds
// no events. The last argument builds the test names, which must be unique and use only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Requests, ApiBadRequests,
    testing::Values(
        BadRequest{"UnknownFunction", "dataGetEverything", "a=1",
                   "unknown API function \"dataGetEverything\""},
        BadRequest{"CaseMatters", "datagetosuuid", "type=a&platform=b&lang=c",
                   "unknown API function"},
        BadRequest{"MissingOsField", "dataGetOsUUID", "type=Handheld&lang=Italian",
                   "missing field \"platform\""},
        BadRequest{"MissingAppField", "dataGetAppUUID", "bundleIdentifier=x&lang=y",
                   "missing field \"version\""},
        BadRequest{"MissingUserField", "dataGetUserUUID", "type=Default", "missing field \"lang\""},
        BadRequest{"MissingConfigField", "dataGetConfigUUID", "UUID_app=a&UUID_os=b",
                   "missing field \"UUID_user\""},
        BadRequest{"MissingContentField", "dataGetContents", "", "missing field \"UUID_config\""},
        BadRequest{"MissingUpdateField", "applicationUpdateCheck", "platform=android",
                   "missing field \"bundleIdentifier\""},
        BadRequest{"MalformedEscape", "dataGetUserUUID", "type=Default&lang=%E", "malformed"},
        BadRequest{"FieldTwice", "dataGetUserUUID", "type=a&type=b&lang=c", "more than once"},
        BadRequest{"SessionWithoutId", "statsCrateNew", "bundle_ID=x&analytics_date=y",
                   "\"session_UUID\""},
        BadRequest{"EmptyEventId", "statsAddEvent", "event_UUID=&table_name=kl_stats_app_events",
                   "\"event_UUID\""},
        BadRequest{"EventWithoutTable", "statsAddEvent", "event_UUID=e1", "\"table_name\""},
        BadRequest{"TableThatIsNoEventTable", "statsAddEvent",
                   "event_UUID=e1&table_name=kl_stats_sessions", "unknown table_name"},
        BadRequest{"TableNameInjection", "statsAddEvent",
                   "event_UUID=e1&table_name=kl_stats_app_events%3B%20DROP%20TABLE%20apps",
                   "unknown table_name"},
        BadRequest{"MetaWithoutId", "statsAddUpdateMeta", "keyMeta=a", "\"UUID\""},
        BadRequest{"UserWithoutId", "statsAddUpdateUser", "ID=1&email=a", "\"user_UUID\""},
        BadRequest{"HardwareWithoutId", "statsAddUpdateHardware", "deviceModel=x",
                   "\"deviceUniqueIdentifier\""},
        BadRequest{"SoftwareWithoutId", "statsAddUpdateSoftware", "bundleIdentifier=x",
                   "\"software_UUID\""},
        BadRequest{"MarkerIsNotOffered", "statsAddUpdateMarker", "UUID=m", "unknown API function"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiTest, NoRecordIsStoredForARefusedStatsRequest) {
    Post(m_Server.Api("statsAddEvent"), "event_UUID=e1&table_name=nowhere");
    // The sum covers all three event tables, so a record put in the wrong one would be found as
    // well.
    EXPECT_EQ(m_Server.Count("kl_stats_app_events") + m_Server.Count("kl_stats_user_events") +
                  m_Server.Count("kl_stats_localization_events"),
              0);
}

TEST_F(ApiTest, OnlyFormBodiesAreRead) {
    backend_test::ClientOptions options;
    options.contentType = "application/json";
    // The refusal is logged as a warning, which the threshold restored below would hide. It is
    // lowered for this request only, and stderr is captured before the request is sent.
    backend::SetLogThreshold(backend::LogLevel::Warning);
    testing::internal::CaptureStderr();
    const auto result =
        Post(m_Server.Api("dataGetUserUUID"), R"({"type":"Default","lang":"x"})", options);
    const std::string log = testing::internal::GetCapturedStderr();
    backend::SetLogThreshold(backend::LogLevel::Error);
    const json answer = Answer(result);
    EXPECT_FALSE(answer["success"].get<bool>());
    EXPECT_NE(answer["error"].get<std::string>().find("application/x-www-form-urlencoded"),
              std::string::npos);
    EXPECT_NE(log.find("refused dataGetUserUUID: the body must be"), std::string::npos) << log;

    // Media types are compared without regard to case, and a parameter may follow the semicolon
    // with or without blanks around it. The three spellings are all the same form type and must be
    // accepted.
    for (const char* type : {"application/x-www-form-urlencoded; charset=UTF-8",
                             "Application/X-WWW-Form-Urlencoded;charset=\"utf-8\"",
                             "application/x-www-form-urlencoded\t; charset=UTF-8"}) {
        options.contentType = type;
        EXPECT_TRUE(
            Answer(Post(m_Server.Api("dataGetUserUUID"), "type=Default&lang=x", options))["success"]
                .get<bool>())
            << type;
    }

    // A compressed body is not a form until decoded; read as one, it was
    // refused for fields it does hold (or its bytes stored as they came).
    const std::string form = "session_UUID=packed";
    // The body is in fact plain text and only the header claims gzip. A service that ignored the
    // header would read a valid session and store it, which the count of zero rules out.
    const std::string received =
        Exchange(m_Server.Url(),
                 "POST /kelmoApi/statsCrateNew HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n"
                 "Content-Length: " +
                     std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    EXPECT_NE(received.find("Content-Encoding gzip, which this service does not decode"),
              std::string::npos)
        << received;
    EXPECT_EQ(m_Server.Count("kl_stats_sessions"), 0);
}

// Sent as to a proxy, the target names scheme and host before the path; an
// HTTP/1.1 service must answer it as the path alone.
TEST_F(ApiTest, ATargetInAbsoluteFormIsAnsweredAsItsPath) {
    // Despite its name this is a header line. It goes with every case, while the body comes from
    // the case itself.
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const struct {
        bool admin;
        std::string head;
        std::string body;
        const char* status;
        const char* answer;
    } cases[] = {
        {false, "POST http://127.0.0.1:1/kelmoApi/connectionCheck", "", "HTTP/1.1 200",
         "\"success\":true"},
        {false, "POST HTTPS://localhost/kelmoApi/statsCrateNew", "session_UUID=a", "HTTP/1.1 200",
         "kl_stats_sessions a stored"},
        {false, "GET http://127.0.0.1/json/?x=1", "", "HTTP/1.1 200", "\"city\":\"Milan\""},
        {false, "GET http://127.0.0.1", "", "HTTP/1.1 404", "Not Found"},
        // The target's host stands for the Host header, so a rebound name
        // is still refused administration.
        {true, "GET http://evil.example/__admin/health", "", "HTTP/1.1 403", "evil.example"},
        {true, "GET http://[::1]:9/__admin/health", "", "HTTP/1.1 200", "\"ok\":true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const std::string received =
            Exchange(c.admin ? m_Server.AdminUrl() : m_Server.Url(),
                     c.head + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form + "Content-Length: " +
                         std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
        EXPECT_EQ(received.rfind(c.status, 0), 0u) << received;
        EXPECT_NE(received.find(c.answer), std::string::npos) << received;
    }
    // One case stores a session. Its presence shows that the body was read as well, although the
    // target was in absolute form.
    EXPECT_EQ(m_Server.Count("kl_stats_sessions"), 1);
}

TEST_F(ApiTest, AFunctionAskedWithGetIsRefusedAsAMethodError) {
    const auto result = Get(m_Server.Api("dataGetOsUUID"));
    // A wrong method is an HTTP error with its own status, unlike a wrong field, which is refused
    // under 200. The body is still the usual JSON, so the app can read it either way.
    EXPECT_EQ(result.status, 405);
    EXPECT_FALSE(Answer(result)["success"].get<bool>());
}

TEST_F(ApiTest, AWrongMethodAnswerNamesTheMethodsThatAreAnswered) {
    // Content is addressed by identifier, version number and a file name that repeats the
    // identifier.
    const std::string content =
        std::string("/content/") + backend::kDemoTextUuid + "/1/" + backend::kDemoTextUuid + ".txt";
    const struct {
        std::string url;
        std::string request;
        const char* allow;
    } cases[] = {
        {m_Server.Url(), "GET /kelmoApi/dataGetOsUUID", "POST"},
        {m_Server.Url(), "POST /json/", "GET, HEAD"},
        {m_Server.Url(), "DELETE " + content, "GET, HEAD"},
        {m_Server.AdminUrl(), "PUT /__admin/fault", "GET, POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string received =
            Exchange(c.url, c.request +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n");
        ASSERT_EQ(received.rfind("HTTP/1.1 405", 0), 0u) << received;
        // Adding 2 keeps the line end of the last header line, so Allow is also found when it is
        // the last one. Cutting here also keeps the body out of the search.
        const std::string header = received.substr(0, received.find("\r\n\r\n") + 2);
        EXPECT_NE(header.find(std::string("\r\nAllow: ") + c.allow + "\r\n"), std::string::npos)
            << header;
    }
}

TEST_F(ApiTest, AnAnswerToHeadSendsNoBodySoTheKeptConnectionGoesOn) {
    // Two requests on one connection, the second asking to close it, so
    // everything the service sends can be read to the end.
    const std::string received =
        Exchange(m_Server.Url(),
                 "HEAD /kelmoApi/dataGetOsUUID HTTP/1.1\r\nHost: x\r\n\r\n"
                 "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                 "Connection: close\r\n\r\n");
    ASSERT_EQ(received.rfind("HTTP/1.1 405", 0), 0u) << received;
    const auto headEnd = received.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << received;
    // The answer to HEAD still announces the length a body would have, although none follows.
    EXPECT_NE(received.find("Content-Length: "), std::string::npos) << received;
    // Right after the first answer's header comes the second answer.
    EXPECT_EQ(received.substr(headEnd + 4, 12), "HTTP/1.1 200") << received;
}

// Exchange reads until the service ends the connection, as an HTTP/1.0
// client does; each of these asks for that end.
TEST_F(ApiTest, AConnectionTheClientAsksToCloseIsClosedAfterTheAnswer) {
    // HTTP/1.0 closes unless asked otherwise, and HTTP/1.1 stays open unless asked to close.
    // "close" has to win over "keep-alive" whether they share a header or come in two, and in any
    // mix of capitals.
    for (const char* connection : {"HTTP/1.0\r\n", "HTTP/1.0\r\nConnection: keep-alive, close\r\n",
                                   "HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n",
                                   "HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive, Close\r\n"}) {
        SCOPED_TRACE(connection);
        const std::string received =
            Exchange(m_Server.Url(), std::string("GET /json/ ") + connection + "\r\n");
        EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
    }
}

// Leaving out the body belongs to the HEAD request alone. If that choice stayed with the
// connection, the refusal after it would arrive without its reason.
TEST_F(ApiTest, ARefusalAfterAHeadOnTheSameConnectionSendsItsBody) {
    const struct {
        const char* refused;
        const char* status;
        const char* reason;
    } cases[] = {
        {"POST /kelmoApi/dataGetUserUUID HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n",
         "HTTP/1.1 413", "4096"},
        {"HELLO / HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400", "not valid HTTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        const std::string received = Exchange(
            m_Server.Url(), std::string("HEAD /json/ HTTP/1.1\r\nHost: x\r\n\r\n") + c.refused);
        // The HEAD answer is a 200, so the first place with this status is the beginning of the
        // second answer.
        const auto second = received.find(c.status);
        ASSERT_NE(second, std::string::npos) << received;
        const auto headEnd = received.find("\r\n\r\n", second);
        ASSERT_NE(headEnd, std::string::npos) << received;
        // With exceptions turned off, broken JSON gives a discarded value, so the assertion below
        // reports it together with the bytes received.
        const json answer = json::parse(received.substr(headEnd + 4), nullptr, false);
        ASSERT_TRUE(answer.is_object()) << received;
        EXPECT_NE(answer.value("error", "").find(c.reason), std::string::npos) << received;
    }
}

TEST_F(ApiTest, AClientLeavingInsideARequestIsLoggedButNotOneLeavingBetweenRequests) {
    // The first two stop short of what was announced: one lacks the blank line that ends the
    // header, the other sends 3 of 100 bytes. The third is a complete request, after which a
    // client may leave at any time without a warning.
    const struct {
        const char* name;
        const char* sent;
        bool logged;
    } cases[] = {
        {"inside the header", "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\n", true},
        {"inside the body",
         "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc",
         true},
        {"between requests",
         "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend::SetLogThreshold(backend::LogLevel::Warning);
        testing::internal::CaptureStderr();
        // The service closes its side once it has seen the client leave,
        // after it has said what it lost.
        Exchange(m_Server.Url(), c.sent, /*endSending=*/true);
        const std::string log = testing::internal::GetCapturedStderr();
        backend::SetLogThreshold(backend::LogLevel::Error);
        // Compares whether the line was found with whether it should be, so a warning too many
        // fails like a missing one.
        EXPECT_EQ(log.find("was cut off before it arrived whole") != std::string::npos, c.logged)
            << log;
    }
}

TEST_F(ApiTest, ABodyOverTheLimitIsRefusedAndTheServiceGoesOn) {
    const std::string body = "type=Default&lang=" + std::string(10000, 'x');
    const auto result = Post(m_Server.Api("dataGetUserUUID"), body);
    // The answer has to reach the client even though it is still sending a body the service will
    // not read.
    EXPECT_EQ(result.status, 413) << result.error;
    const json answer = Answer(result);
    ASSERT_FALSE(answer.is_null());
    EXPECT_NE(answer["error"].get<std::string>().find("4096"), std::string::npos);
    // A further request on the same server shows that the refusal did not stop the service.
    EXPECT_FALSE(UserUuid().empty());
}

TEST_F(ApiTest, TheBodyOfARefusedRequestIsNeverReadAsTheNextRequest) {
    // On a kept connection, the unread body of a request too large to read
    // holds a whole request of its own; taken for the next request, it
    // would be answered and stored.
    const std::string form = "event_UUID=smuggled&table_name=kl_stats_app_events";
    const std::string inner =
        "POST /kelmoApi/statsAddEvent HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
    // The inner request stands at the front, where the next request would be looked for, and 5000
    // more bytes take the whole body over the limit of 4096.
    const std::string body = inner + std::string(5000, 'x');
    const std::string received =
        Exchange(m_Server.Url(),
                 "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
                 "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    // The first request is a normal one and shows that the connection is kept open, since the
    // second can only be refused on the same connection.
    ASSERT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
    const auto refusal = received.find("HTTP/1.1 413");
    ASSERT_NE(refusal, std::string::npos) << received;
    // There must be no third status line: after the refusal the service may not go on reading
    // requests from these bytes. The empty table below confirms that nothing was carried out
    // either.
    EXPECT_EQ(received.find("HTTP/1.1 ", refusal + 1), std::string::npos) << received;
    EXPECT_EQ(m_Server.Count("kl_stats_app_events"), 0);
}

TEST_F(ApiTest, AClientWaitingForContinueIsToldToGoOnOrRefusedBeforeSending) {
    backend_test::ClientOptions options;
    options.expectContinue = true;
    options.timeoutMs = 20000;
    // The prefix has 18 bytes, so this body has 3018 and fits into 4096. With 2000 bytes more,
    // below, it has 5018 and does not.
    const std::string fits = "type=Default&lang=" + std::string(3000, 'x');
    const auto result = Post(m_Server.Api("dataGetUserUUID"), fits, options);
    ASSERT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_TRUE(Answer(result)["success"].get<bool>());

    const auto tooLarge =
        Post(m_Server.Api("dataGetUserUUID"), fits + std::string(2000, 'y'), options);
    EXPECT_EQ(tooLarge.status, 413) << tooLarge.error;

    // HTTP/1.0 has no interim answers: its client would take "100 Continue"
    // for the answer, so the expectation is ignored there.
    const std::string form = "type=Default&lang=x";
    const std::string received =
        Exchange(m_Server.Url(),
                 "POST /kelmoApi/dataGetUserUUID HTTP/1.0\r\nExpect: 100-continue\r\n"
                 "Content-Length: " +
                     std::to_string(form.size()) + "\r\n\r\n" + form);
    // The final status must be the very first thing received; an interim answer would stand before
    // it.
    EXPECT_EQ(received.rfind("HTTP/1.1 200 ", 0), 0u) << received;
}

TEST_F(ApiTest, ABodyOfExactlyTheLimitIsReadWhetherOrNotTheClientWaitsForContinue) {
    const std::string prefix = "type=Default&lang=";
    // A body is announced and accepted on a different path when the client waits, so the limit is
    // checked both ways.
    for (const bool expectContinue : {false, true}) {
        for (const std::size_t size : {std::size_t{4096}, std::size_t{4097}}) {
            SCOPED_TRACE(std::to_string(size) + (expectContinue ? " bytes, waiting" : " bytes"));
            backend_test::ClientOptions options;
            options.expectContinue = expectContinue;
            const auto result = Post(m_Server.Api("dataGetUserUUID"),
                                     prefix + std::string(size - prefix.size(), 'x'), options);
            ASSERT_EQ(result.code, CURLE_OK) << result.error;
            EXPECT_EQ(result.status, size <= 4096 ? 200 : 413);
            EXPECT_EQ(Answer(result)["success"].get<bool>(), size <= 4096);
        }
    }
}

TEST_F(ApiTest, ARequestThatIsNotHttpGetsA400) {
    // Sent through the raw connection libcurl can make (CONNECT_ONLY).
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, m_Server.Url().c_str());
    // Makes libcurl only open the connection, so that the test can send bytes that are no valid
    // request through it.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    // The host line has no colon, so the header cannot be parsed.
    const std::string junk = "HELLO / HTTP/1.1\r\nHost x\r\n\r\n";
    size_t sent = 0;
    ASSERT_EQ(curl_easy_send(curl, junk.data(), junk.size(), &sent), CURLE_OK);
    std::string received;
    // The answer may come in pieces, so reading goes on until the blank line that ends the header.
    // The count limits the wait: with at most 50 ms per round, 2000 rounds are 100 seconds.
    for (int i = 0; i < 2000 && received.find("\r\n\r\n") == std::string::npos; ++i) {
        char buffer[1024];
        size_t n = 0;
        const CURLcode code = curl_easy_recv(curl, buffer, sizeof buffer, &n);
        // The socket does not block, and this code means that no data has arrived yet. Waiting in
        // poll keeps the loop from using up its rounds at once.
        if (code == CURLE_AGAIN) {
            curl_socket_t socket;
            curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket);
            pollfd fd{socket, POLLIN, 0};
            poll(&fd, 1, 50);
            continue;
        }
        // Zero bytes with a good code means that the service has closed the connection.
        if (code != CURLE_OK || n == 0) break;
        received.append(buffer, n);
    }
    curl_easy_cleanup(curl);
    EXPECT_EQ(received.rfind("HTTP/1.1 400", 0), 0u) << received;
}

TEST_F(ApiTest, UnknownPathsAnd404AndContentPathsNeverLeaveTheContentFolder) {
    // Lies in the data folder, next to the content folder and not in it, so one step upwards would
    // reach it.
    std::ofstream(m_Server.DataDir() / "secret.txt") << "secret";
    backend_test::ClientOptions raw;
    // libcurl normally resolves "../" before it sends a request. Without this option the service
    // would never see the paths this test is about.
    raw.pathAsIs = true;
    const std::string content = m_Server.Url() + "/content/";
    // The paths climb out openly or percent-encoded, or differ from a real one in a single part: a
    // wrong file name, a version that was not published, a version not written in decimal, or a
    // name that only the store uses. Each must look simply unknown.
    for (const std::string& path :
         {m_Server.Url() + "/", m_Server.Url() + "/nothing", content + "../secret.txt",
          content + "../moravel-backend.sqlite",
          content + std::string(backend::kDemoTextUuid) + "/1/../../../secret.txt",
          content + "%2e%2e/secret.txt",
          content + std::string(backend::kDemoTextUuid) + "/1/%2e%2e%2fsecret.txt",
          content + std::string(backend::kDemoTextUuid) + "/1/wrong-name.txt",
          content + std::string(backend::kDemoTextUuid) + "/2/" + backend::kDemoTextUuid + ".txt",
          content + std::string(backend::kDemoTextUuid) + "/0x1/" + backend::kDemoTextUuid + ".txt",
          content + std::string(backend::kDemoTextUuid) + ".v1"}) {
        const auto result = Get(path, raw);
        EXPECT_EQ(result.status, 404) << path;
        EXPECT_EQ(result.body.find("secret"), std::string::npos);
    }
    // Nor does a store whose file name of a version points outside the folder.
    {
        // Changes the record behind a valid address, so the request below is an ordinary one and
        // the check on the stored name is the only thing that can refuse it. The block closes this
        // connection to the database before the request is made.
        backend::Database db(m_Server.DataDir() / "moravel-backend.sqlite");
        db.Prepared("UPDATE content_versions SET stored_name = ?1 WHERE uuid = ?2")
            .Bind(1, std::string_view("../secret.txt"))
            .Bind(2, std::string_view(backend::kDemoTextUuid))
            .Run();
    }
    const auto listed =
        Get(content + backend::kDemoTextUuid + "/1/" + backend::kDemoTextUuid + ".txt");
    EXPECT_EQ(listed.status, 404);
    EXPECT_EQ(listed.body.find("secret"), std::string::npos);
}

TEST_F(ApiTest, GeoIpAnswersTheRecordOnEveryListener) {
    // The plain listener has to give the same answer as the main one.
    for (const std::string& base : {m_Server.Url(), m_Server.PlainUrl()}) {
        const auto result = Get(base + "/json/");
        ASSERT_EQ(result.status, 200) << base;
        const auto record = nlohmann::ordered_json::parse(result.body);
        std::vector<std::string> names;
        for (auto it = record.begin(); it != record.end(); ++it) names.push_back(it.key());
        // The names are compared in the order they were sent, which ordered_json preserves.
        EXPECT_EQ(names,
                  (std::vector<std::string>{"ip", "country_code", "country_name", "region_code",
                                            "region_name", "city", "zip_code", "time_zone",
                                            "latitude", "longitude", "metro_code"}));
        EXPECT_EQ(record["city"], "Milan");
        EXPECT_DOUBLE_EQ(record["latitude"].get<double>(), 45.4642);
        EXPECT_DOUBLE_EQ(record["longitude"].get<double>(), 9.19);
        EXPECT_TRUE(record["metro_code"].is_number_integer());
    }
}

TEST_F(ApiTest, MadeUpFunctionNamesShareOneCounter) {
    // Each name is new, so a counter per name would add 20 entries, and the list would grow with
    // whatever clients happen to ask for.
    for (int i = 0; i < 20; ++i) {
        Post(m_Server.Api("noSuchFunction" + std::to_string(i)), "");
    }
    Post(m_Server.Api("connectionCheck"), "");
    const json counters = json::parse(Get(m_Server.AdminUrl() + "/__admin/counters").body);
    // The default of 0 makes a missing counter fail the comparison instead of throwing.
    EXPECT_EQ(counters.value("api (unknown function)", 0), 20) << counters.dump();
    EXPECT_EQ(counters.value("connectionCheck", 0), 1) << counters.dump();
    EXPECT_FALSE(counters.contains("noSuchFunction0")) << counters.dump();
}

TEST(ApiBasePath, OneThatWouldHideGeoIpContentOrAdminIsRefused) {
    for (const char* base : {"/", "/json/", "json", "/content/", "/__admin/", "/__admin/api/"}) {
        backend_test::TempDir data;
        backend::ServerOptions options;
        options.dataDir = data.Path();
        options.port = 0;
        // The administration paths stay reserved even though this server has no admin listener.
        options.adminPort.reset();
        options.basePath = base;
        backend::Server server(options);
        try {
            // The base path is checked when the server starts. If one of these is accepted, the
            // failure is recorded and the server stopped, so the loop can go on to the next.
            server.Start();
            ADD_FAILURE() << base << " was taken";
            server.Stop();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("would take the place of"), std::string::npos)
                << base << ": " << e.what();
        }
    }
    // Beside them, any other path serves.
    backend_test::TestServer other([](backend::ServerOptions& o) { o.basePath = "/api/v2"; });
    EXPECT_TRUE(backend_test::Answer(
                    backend_test::Post(other.Url() + "/api/v2/connectionCheck", ""))["success"]
                    .get<bool>());
}

TEST_F(ApiTest, AdminListenerServesNothingElse) {
    // The admin listener does not serve the app's paths, so GeoIP is unknown there, while its own
    // health path answers.
    EXPECT_EQ(Get(m_Server.AdminUrl() + "/json/").status, 404);
    EXPECT_EQ(Get(m_Server.AdminUrl() + "/__admin/health").status, 200);
}

// Faults switched on from another machine would take the service down for
// every device; on every address only the loopback admin listener takes them.
TEST(AdminPaths, AServiceOnEveryAddressLeavesThemToItsAdminListener) {
    backend_test::TestServer server([](backend::ServerOptions& o) {
        o.address = "0.0.0.0";
        o.publicUrl = "http://127.0.0.1";
    });
    const std::string service = "http://127.0.0.1" + server.Url().substr(server.Url().rfind(':'));
    EXPECT_EQ(Get(service + "/__admin/health").status, 404);
    // The 404 alone could hide a fault that was switched on all the same. The successful call
    // after it shows that the service still takes requests.
    EXPECT_EQ(Post(service + "/__admin/fault", R"({"refuse":true})").status, 404);
    EXPECT_TRUE(Answer(Post(service + "/kelmoApi/connectionCheck", ""))["success"].get<bool>());
    EXPECT_EQ(Get(server.AdminUrl() + "/__admin/health").status, 200);
}

// On "::" an IPv4 client arrives as ::ffff:a.b.c.d; GeoIP must answer the
// address the client has, not the mapped form.
TEST(GeoIp, ADualStackListenerNamesAnIpv4CallerByItsOwnAddress) {
    // Kept in an optional so that it can be built inside the try block and still live until the
    // end of the test.
    std::optional<backend_test::TestServer> server;
    try {
        server.emplace([](backend::ServerOptions& o) {
            o.address = "::";
            o.publicUrl = "http://127.0.0.1";
        });
    } catch (const std::runtime_error& e) {
        // Not every machine can listen on an IPv6 address, so a server that cannot start here
        // skips the test instead of failing it.
        GTEST_SKIP() << "no IPv6 here: " << e.what();
    }
    {
        backend::Store store(server->DataDir());
        // The stored record names only a city, so the "ip" read below has to come from the
        // connection itself.
        backend::SetGeoIp(store, R"({"city":"Turin"})");
    }
    const std::string port = server->Url().substr(server->Url().rfind(':'));
    const auto result = Get("http://127.0.0.1" + port + "/json/");
    ASSERT_EQ(result.status, 200) << result.body;
    EXPECT_EQ(json::parse(result.body)["ip"], "127.0.0.1") << result.body;
}

}  // namespace
