/*
 * Follows recorded sessions from their JSON text to the form requests the backend receives, and
 * the outcome back to the caller's callback. A session is built, written by AnalyticsJson and
 * handed to KelmoAPIConnection::SendToDB; the engine is then stepped, because the requests leave
 * on successive frames. What was sent is read from the fixture's m_Sent, and progress messages
 * from m_Log. A failing function or held-back answers must be set through m_FailFunction or
 * m_Answer before the upload starts. Besides the full field-by-field run, the tests cover a given
 * user, a failed request, late answers, an empty collection and text that is not JSON.
 */
#include "analytics/AnalyticsFixture.h"
#include "api/AnalyticsJson.h"
#include "api/KelmoAPIConnection.h"
#include "api/StringUtility.h"

using namespace Kelmo::API;
using analyticstest::AnalyticsTest;
using analyticstest::Field;
using analyticstest::Names;

namespace {

// Holds one location, one application event, one user event and one meta, so a session costs 4 + 1
// + 1 + 1 + 1 = 8 requests. Tests below rely on that number, so another event added here changes
// their expected counts. The user data is left untouched, which is what brings in the default
// user.
KelmoAnalytics SmallSession() {
    KelmoAnalytics s("2024-03-01 10:00:00");
    s.deviceData.hardwareInformations.deviceModel = "Tablet 10";
    s.deviceData.hardwareInformations.deviceUniqueIdentifier = "dev-1";
    s.deviceData.hardwareInformations.supportsAudio = "True";
    s.deviceData.softwareInformations.bundleIdentifier = "com.kelmo.moravel";
    s.deviceData.softwareInformations.version = "1.3.0";
    s.deviceData.softwareInformations.engineVersion = "1.0.0";
    s.deviceData.softwareInformations.runInBackground = "True";
    // The detour through float is deliberate input: 45.4642f widened to double is
    // 45.46419906616211, not 45.4642. The upload test expects these longer digits, so dropping the
    // casts would break it.
    s.Localize(static_cast<double>(45.4642f), static_cast<double>(9.19f), "GPS_INFORMATION");
    s.CollectApplicationEvent("parent-1", "Started", nullptr);
    // The event and the meta are tied by UUID: the event goes out with it as metaUUID, and the
    // meta travels in a request of its own.
    const KelmoMeta meta("com.kelmo.moravel_marker", "", "name", "marker");
    s.CollectUserEvent(AnalyticsAction::open, "Start Marker Tracking", UserInterfaceType::camera,
                       &meta);
    s.CollectNewMeta(meta);
    return s;
}

// Keeps "the callback ran" apart from "the upload succeeded"; a result that reports failure and
// one that did not arrive would otherwise look alike.
struct Upload {
    bool called = false;
    JsonResult result;
};

class SessionUploadTest : public AnalyticsTest {
protected:
    // Runs one upload to its end and returns a copy of the outcome. If the callback has not run
    // when RunUntil returns, called is still false, so tests check it or the success flag before
    // relying on the rest.
    Upload Send(const AnalyticsCollection& c) {
        LoadScene(false);
        m_Engine->Step();
        m_Engine->Step();
        // Shared with the callback, which holds its own reference. An answer arriving after this
        // method has returned would then still write to live memory instead of a dead stack frame.
        auto upload = std::make_shared<Upload>();
        KelmoAPIConnection::SendToDB(AnalyticsJson::Write(c), [upload](const JsonResult& r) {
            upload->called = true;
            upload->result = r;
        });
        m_Engine->RunUntil([&] { return upload->called; }, 10);
        return *upload;
    }
};

TEST_F(SessionUploadTest, SendsEveryRecordOneFrameApartFieldByField) {
    AnalyticsCollection c;
    c.collection.push_back(SmallSession());
    // Session and event ids are generated, so the expectations read them from this object. The
    // reference stays valid only as long as nothing more is pushed into the collection.
    const KelmoAnalytics& s = c.collection[0];
    const Upload up = Send(c);
    ASSERT_TRUE(up.called);
    EXPECT_TRUE(up.result.success);
    EXPECT_EQ(up.result.error, "");

    // 4 + L + A + U + M requests, in this order, on consecutive frames.
    const std::vector<std::string> order = {
        "statsAddUpdateUser", "statsCrateNew", "statsAddUpdateHardware", "statsAddUpdateSoftware",
        "statsAddEvent",      "statsAddEvent", "statsAddEvent",          "statsAddUpdateMeta"};
    // Must stop the test on a mismatch, because the loop and the checks after it index m_Sent by
    // fixed positions up to 7.
    ASSERT_EQ(m_Sent.size(), order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(m_Sent[k].function, order[k]) << k;
        EXPECT_EQ(m_Sent[k].url, "http://backend.test/kelmoApi/" + order[k]);
        // The first request has no predecessor to compare with. From the second on, the frame must
        // be exactly one later: two requests in one frame fail, and so does a skipped frame.
        if (k > 0) {
            EXPECT_EQ(m_Sent[k].frame, m_Sent[k - 1].frame + 1) << k;
        }
    }

    // With no e-mail in the session the default profile is used, and its id is the MD5 of its
    // e-mail. The same hash must appear in the user form and in the session form, since it is what
    // links the two.
    const std::string placeholderId = StringUtility::CreateMD5("nobody@example.com");
    const auto& user = m_Sent[0].fields;
    // Compares the whole list of names, so an extra, missing or reordered field fails even when
    // its value would be empty.
    EXPECT_EQ(Names(user),
              (std::vector<std::string>{"ID", "about", "age_range", "bio", "birthday", "email",
                                        "user_name", "first_name", "middle_name", "last_name",
                                        "gender", "hometown", "location", "user_UUID"}));
    // The range is sent as one text with unquoted keys, agemin and agemax. It is not the JSON
    // object with min and max that the session file holds.
    EXPECT_EQ(Field(user, "age_range"), "{agemin:0,agemax:0}");
    EXPECT_EQ(Field(user, "email"), "nobody@example.com");
    EXPECT_EQ(Field(user, "user_name"), "DefaultUser");
    EXPECT_EQ(Field(user, "user_UUID"), placeholderId);
    // The name list above has shown that both fields are present, so an empty value here means
    // they are sent blank and not left out.
    EXPECT_EQ(Field(user, "bio"), "");
    EXPECT_EQ(Field(user, "ID"), "");

    // Ties the session to its device, user and software by id: device_UUID is the hardware's
    // deviceUniqueIdentifier, and software_UUID is computed from the software record by its
    // method.
    EXPECT_EQ(m_Sent[1].fields,
              (analyticstest::FormFields{
                  {"bundle_ID", "com.kelmo.moravel"},
                  {"session_UUID", s._id},
                  {"analytics_date", "2024-03-01 10:00:00"},
                  {"device_UUID", "dev-1"},
                  {"user_UUID", placeholderId},
                  {"software_UUID", s.deviceData.softwareInformations.software_UUID()}}));

    // The form carries 14 of the hardware members. supportsAudio is set to "True" in the session
    // yet has no field here, so a member added to the record does not reach the backend by itself.
    EXPECT_EQ(Names(m_Sent[2].fields),
              (std::vector<std::string>{
                  "deviceModel", "deviceName", "deviceType", "deviceUniqueIdentifier",
                  "graphicsDeviceID", "graphicsDeviceName", "graphicsDeviceType",
                  "graphicsDeviceVendor", "graphicsDeviceVendorID", "graphicsMemorySize",
                  "systemMemorySize", "processorCount", "processorFrequency", "processorType"}));
    EXPECT_EQ(Field(m_Sent[2].fields, "deviceModel"), "Tablet 10");

    const auto& sw = m_Sent[3].fields;
    // Two members change name on the way out: engineVersion is sent as engine and version as
    // appVersion. runtime has no counterpart in the session, and runInBackground, though set, is
    // not sent.
    EXPECT_EQ(Names(sw),
              (std::vector<std::string>{"bundleIdentifier", "companyName", "genuine",
                                        "genuineCheckAvailable", "installMode", "platform",
                                        "productName", "operatingSystem", "systemLanguage",
                                        "engine", "runtime", "appVersion", "software_UUID"}));
    EXPECT_EQ(Field(sw, "engine"), "1.0.0");
    EXPECT_EQ(Field(sw, "runtime"), "C++20");
    EXPECT_EQ(Field(sw, "appVersion"), "1.3.0");

    const auto& loc = s.localizationEvents.collection[0];
    // All three event kinds go to statsAddEvent, and table_name tells them apart. The coordinates
    // show how doubles become text: 9.19f is about 9.18999958038330078 as a double and is sent as
    // 9.1899995803833.
    EXPECT_EQ(m_Sent[4].fields,
              (analyticstest::FormFields{{"session_UUID", s._id},
                                         {"event_UUID", loc.UUID},
                                         {"event_time", loc.time},
                                         {"latitude", "45.46419906616211"},
                                         {"longitude", "9.1899995803833"},
                                         {"description", "GPS_INFORMATION"},
                                         {"table_name", "kl_stats_localization_events"}}));
    const auto& app = s.applicationEvents.collection[0];
    // The event was collected with a null meta; metaUUID is still sent, with an empty value.
    EXPECT_EQ(m_Sent[5].fields, (analyticstest::FormFields{{"session_UUID", s._id},
                                                           {"event_UUID", app.UUID},
                                                           {"event_time", app.time},
                                                           {"parentUUID", "parent-1"},
                                                           {"description", "Started"},
                                                           {"metaUUID", ""},
                                                           {"table_name", "kl_stats_app_events"}}));
    const auto& ue = s.userEventCollection.collection[0];
    // Action and uiType are sent by name, "open" and "camera", while the session's JSON stores the
    // same enums as integers.
    EXPECT_EQ(m_Sent[6].fields,
              (analyticstest::FormFields{{"session_UUID", s._id},
                                         {"event_UUID", ue.UUID},
                                         {"event_time", ue.time},
                                         {"action", "open"},
                                         {"description", "Start Marker Tracking"},
                                         {"uiType", "camera"},
                                         {"metaUUID", "com.kelmo.moravel_marker"},
                                         {"table_name", "kl_stats_user_events"}}));
    // This form has no session_UUID; the meta is reached through the metaUUID of the events that
    // refer to it.
    EXPECT_EQ(m_Sent[7].fields, (analyticstest::FormFields{{"UUID", "com.kelmo.moravel_marker"},
                                                           {"parentUUID", ""},
                                                           {"keyMeta", "name"},
                                                           {"valueMeta", "marker"}}));

    EXPECT_GE(m_Log->IndexOf("SEND SESSION ID:" + s._id), 0);
    EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Warning, "no user data assign default"));
    const long wait = m_Log->IndexOf("WAIT ALL SESSIONS...");
    ASSERT_GE(wait, 0);
    // The search starts at the wait message, so only a "DONE!!" logged after it counts. The
    // assertion before it keeps a negative position from being used as the start.
    EXPECT_GT(m_Log->IndexOf("DONE!!", wait), wait);
    EXPECT_GE(m_Log->IndexOf("ALL DATA SAVED!!"), 0);
}

TEST_F(SessionUploadTest, AGivenUserIsSentAsItIs) {
    // Only a missing e-mail calls for the default user; a profile without a
    // name still goes out under its own address.
    struct Case {
        // E-mail and name as put into the session, then the age range with the exact text it must
        // become; {} leaves both limits at 0.
        const char* email;
        const char* name;
        AgeRange age;
        const char* ageText;
    };
    for (const Case& c : {Case{"anna@example.com", "Anna", {18, 35}, "{agemin:18,agemax:35}"},
                          Case{"bruno@example.com", "", {}, "{agemin:0,agemax:0}"}}) {
        SCOPED_TRACE(c.email);
        // Each round reads the first matching request with at(0). A request left over from Anna's
        // upload would be taken for Bruno's.
        Restart();
        AnalyticsCollection sessions;
        sessions.collection.push_back(SmallSession());
        sessions.collection[0].userData.email = c.email;
        sessions.collection[0].userData.name = c.name;
        sessions.collection[0].userData.age_range = c.age;
        const Upload up = Send(sessions);
        ASSERT_TRUE(up.result.success);
        // Copies the fields instead of binding a reference, which would dangle if Sent returns a
        // temporary. at(0) throws when nothing matched, so a missing request fails the test
        // instead of reading past the end.
        const auto user = Sent("statsAddUpdateUser").at(0).fields;
        EXPECT_EQ(Field(user, "email"), c.email);
        EXPECT_EQ(Field(user, "user_name"), c.name);
        EXPECT_EQ(Field(user, "age_range"), c.ageText);
        EXPECT_EQ(Field(Sent("statsCrateNew").at(0).fields, "user_UUID"),
                  StringUtility::CreateMD5(c.email));
        EXPECT_FALSE(m_Log->Contains("no user data assign default"));
    }
}

// Every hardware and software field goes out under its own name: fill each
// with a value of its own so that a field sent from its neighbour shows.
TEST_F(SessionUploadTest, DeviceFormsSendEachFieldFromItsOwnMember) {
    AnalyticsCollection c;
    KelmoAnalytics& s = c.collection.emplace_back("2024-03-01 10:00:00");
    HardwareInformation& hw = s.deviceData.hardwareInformations;
    // Pairs each sent name with the address of its member. The same table fills the session first
    // and checks the form later, so the two cannot drift apart.
    const std::pair<const char*, std::string*> hardware[] = {
        {"deviceModel", &hw.deviceModel},
        {"deviceName", &hw.deviceName},
        {"deviceType", &hw.deviceType},
        {"deviceUniqueIdentifier", &hw.deviceUniqueIdentifier},
        {"graphicsDeviceID", &hw.graphicsDeviceID},
        {"graphicsDeviceName", &hw.graphicsDeviceName},
        {"graphicsDeviceType", &hw.graphicsDeviceType},
        {"graphicsDeviceVendor", &hw.graphicsDeviceVendor},
        {"graphicsDeviceVendorID", &hw.graphicsDeviceVendorID},
        {"graphicsMemorySize", &hw.graphicsMemorySize},
        {"systemMemorySize", &hw.systemMemorySize},
        {"processorCount", &hw.processorCount},
        {"processorFrequency", &hw.processorFrequency},
        {"processorType", &hw.processorType},
    };
    for (const auto& [name, member] : hardware) *member = std::string("hw-") + name;
    SoftwareInformation& sw = s.deviceData.softwareInformations;
    // Sent name, then the member it carries.
    const std::pair<const char*, std::string*> software[] = {
        {"bundleIdentifier", &sw.bundleIdentifier},
        {"companyName", &sw.companyName},
        {"genuine", &sw.genuine},
        {"genuineCheckAvailable", &sw.genuineCheckAvailable},
        {"installMode", &sw.installMode},
        {"platform", &sw.platform},
        {"productName", &sw.productName},
        {"operatingSystem", &sw.operatingSystem},
        {"systemLanguage", &sw.systemLanguage},
        {"engine", &sw.engineVersion},
        {"appVersion", &sw.version},
    };
    // The text comes from the sent name, not the member's: engineVersion gets "sw-engine" and
    // version gets "sw-appVersion".
    for (const auto& [name, member] : software) *member = std::string("sw-") + name;
    // These two have no field in the form. Their odd text would show up if one of them were sent
    // in place of a listed member.
    sw.unsupportedIdentifier = "never sent";
    sw.runInBackground = "never sent";

    ASSERT_TRUE(Send(c).result.success);
    const auto hwSent = Sent("statsAddUpdateHardware").at(0).fields;
    for (const auto& [name, member] : hardware) EXPECT_EQ(Field(hwSent, name), *member);
    const auto swSent = Sent("statsAddUpdateSoftware").at(0).fields;
    for (const auto& [name, member] : software) EXPECT_EQ(Field(swSent, name), *member);
    // Computed from the record after it was filled, so it must match the value sent for the same
    // contents.
    EXPECT_EQ(Field(swSent, "software_UUID"), sw.software_UUID());
    EXPECT_EQ(Field(Sent("statsCrateNew").at(0).fields, "device_UUID"),
              "hw-deviceUniqueIdentifier");
}

// Two sessions of 8 requests give 16. The hardware request is the third of each session, so the
// full count shows that a failure neither cuts its own session short nor stops the next one.
TEST_F(SessionUploadTest, OneFailingRequestFailsTheUploadButAllAreSent) {
    AnalyticsCollection c;
    c.collection.push_back(SmallSession());
    c.collection.push_back(SmallSession());
    m_FailFunction = "statsAddUpdateHardware";
    const Upload up = Send(c);
    ASSERT_TRUE(up.called);
    EXPECT_FALSE(up.result.success);
    EXPECT_EQ(up.result.error, "ERROR SAVING TO DB!!");
    EXPECT_EQ(up.result.result, "");
    EXPECT_EQ(m_Sent.size(), 16u);
    EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Error, "ERROR SAVING TO DB!!"));
    EXPECT_FALSE(m_Log->Contains("ALL DATA SAVED!!"));
}

// Holds the answers back to separate "everything sent" from "everything answered". Thirty frames
// are plenty for 8 requests sent one per frame, yet the callback must not have run.
TEST_F(SessionUploadTest, TheUploadWaitsForEveryAnswer) {
    AnalyticsCollection c;
    c.collection.push_back(SmallSession());
    m_Answer = Answer::Pending;
    LoadScene(false);
    m_Engine->Step();
    bool called = false;
    JsonResult result;
    KelmoAPIConnection::SendToDB(AnalyticsJson::Write(c), [&](const JsonResult& r) {
        called = true;
        result = r;
    });
    m_Engine->RunFrames(30);
    EXPECT_EQ(m_Sent.size(), 8u);
    EXPECT_FALSE(called);
    // Counts requests still without an answer, despite its name: a single session gives 8 here, 1
    // once seven are answered, and 0 at the end.
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 8);
    // The last answer alone decides the report: a failure there must not be
    // reported as saved, or the collector deletes sessions never stored.
    auto last = m_Pending.back();
    // Takes the last request out of the list so that AnswerPending(true) settles just the other
    // seven.
    m_Pending.pop_back();
    AnswerPending(true);
    m_Engine->RunFrames(30);
    EXPECT_FALSE(called);
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 1);
    last->Fail("Could not connect", 0);
    m_Engine->RunUntil([&] { return called; }, 5);
    EXPECT_TRUE(called);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 0);
}

// With nothing to send there is nothing to wait for, yet the callback must still run and report
// success. A caller needs no special case for an empty collection.
TEST_F(SessionUploadTest, AnEmptyCollectionSendsNothingAndSucceeds) {
    const Upload up = Send(AnalyticsCollection());
    EXPECT_TRUE(up.result.success);
    EXPECT_TRUE(m_Sent.empty());
    EXPECT_LT(m_Log->IndexOf("WAIT ALL SESSIONS..."), m_Log->IndexOf("ALL DATA SAVED!!"));
}

// No frame is run after SendToDB, so called can be true only if the callback runs before SendToDB
// returns. Callers must be ready for it to fire inside their own call.
TEST_F(SessionUploadTest, TextThatDoesNotParseIsReportedAsAFailure) {
    LoadScene(false);
    m_Engine->Step();
    bool called = false;
    JsonResult result;
    KelmoAPIConnection::SendToDB("{not json", [&](const JsonResult& r) {
        called = true;
        result = r;
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(m_Sent.empty());
}

}  // namespace
