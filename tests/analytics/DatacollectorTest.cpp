/*
 * Drives the collector through whole engine runs and judges it by the requests recorded in m_Sent,
 * the sessions in the local file and the lines in the log. The cases follow a session from
 * start-up, where an older file is drained first, through the timed upload to its end: success
 * removes the file, failure writes the unsent sessions to it, and quitting both saves and uploads.
 * A file has to be in place before LoadScene, because the collector reads it while starting.
 */
#include <sys/stat.h>

#include "analytics/AnalyticsFixture.h"
#include "analytics/Datacollector.h"
#include "api/AnalyticsJson.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "support/FailingStat.h"

using namespace Kelmo::API;
using analyticstest::AnalyticsTest;

namespace {

// One event per session makes its upload five requests long, against four for a session without
// events; the request counts below rest on that.
std::string FileWithSessions(const std::vector<std::string>& ids) {
    AnalyticsCollection c;
    for (const auto& id : ids) {
        KelmoAnalytics& s = c.collection.emplace_back("2024-02-01 09:00:00");
        s._id = id;
        s.CollectApplicationEvent("p", "old event", nullptr);
    }
    return AnalyticsJson::Write(c);
}

// Picks the request that opens a session, so a session uploaded twice appears twice, in sending
// order.
std::vector<std::string> SessionIdsSent(const std::vector<analyticstest::SentRequest>& sent) {
    std::vector<std::string> ids;
    for (const auto& s : sent)
        if (s.function == "statsCrateNew")
            ids.push_back(analyticstest::Field(s.fields, "session_UUID"));
    return ids;
}

class DatacollectorTest : public AnalyticsTest {
protected:
    Datacollector* Collector() { return Datacollector::self.Get(); }
    // n includes the requests recorded so far, whatever their function, so a caller that waits for
    // the next one passes the present size plus one.
    bool RunUntilSent(size_t n, double seconds) {
        return m_Engine->RunUntil([&] { return m_Sent.size() >= n; }, seconds);
    }
    // A missing file and a file without sessions both give an empty list; a file that cannot be
    // parsed also fails the test.
    std::vector<std::string> FileSessionIds() {
        auto text = engine::Files::ReadAll(AnalyticsFile());
        if (!text) return {};
        auto read = AnalyticsJson::Read(*text);
        EXPECT_TRUE(read.ok) << read.error;
        std::vector<std::string> ids;
        for (const auto& s : read.value.collection) ids.push_back(s._id);
        return ids;
    }
};

TEST_F(DatacollectorTest, WithoutAFileTheFirstUploadComes15SecondsAfterStartUp) {
    LoadScene();
    m_Engine->Step();
    ASSERT_NE(Collector(), nullptr);
    EXPECT_TRUE(Datacollector::isEnabled());
    EXPECT_TRUE(Collector()->analyticsStarted);
    const double start = m_Engine->Time();
    ASSERT_TRUE(RunUntilSent(1, 20));
    EXPECT_NEAR(m_Sent[0].time - start, 15.0, 0.1);
    EXPECT_TRUE(m_Log->Contains("INVOKE CollectAndSave "));
    // The log line marks the report of the upload, and the engine stops close to the frame that
    // wrote it, so Time() can stand for the moment of the report.
    m_Engine->RunUntil([&] { return m_Log->Contains("CLEAR ARCHIVED DATA"); }, 2);
    const double reported = m_Engine->Time();
    EXPECT_EQ(SessionIdsSent(m_Sent), std::vector<std::string>{Collector()->kelmoAnalytics._id});
    EXPECT_FALSE(engine::Files::Exists(AnalyticsFile()));

    // The next one 15 s after the report, not after the previous start.
    const size_t before = m_Sent.size();
    ASSERT_TRUE(RunUntilSent(before + 1, 20));
    EXPECT_NEAR(m_Sent[before].time - reported, 15.0, 0.1);
    // RunUntilSent stops at the upload's first request; a few more frames let the one with the
    // session's id leave too.
    m_Engine->RunFrames(5);
    EXPECT_EQ(SessionIdsSent(m_Sent).size(), 2u);
    EXPECT_FALSE(engine::Files::Exists(AnalyticsFile()))
        << "a successful upload never writes the file";
}

TEST_F(DatacollectorTest, TheNextUploadWaitsForTheReportHoweverLateItComes) {
    m_Answer = Answer::Pending;
    LoadScene();
    m_Engine->Step();
    // Four requests are the whole upload of a session without events. It leaves at about 15 s and
    // is answered at 27 s, so the next one is due at 42 s; a timer that kept its start-up beat
    // would send at 30 s.
    ASSERT_TRUE(RunUntilSent(4, 20));
    m_Engine->RunSeconds(12);  // the service answers 27 s after start-up
    m_Answer = Answer::Success;
    AnswerPending(true);
    ASSERT_TRUE(m_Engine->RunUntil([&] { return Collector()->analyticsStarted; }, 2));
    const double reported = m_Engine->Time();
    const size_t before = m_Sent.size();
    ASSERT_TRUE(RunUntilSent(before + 1, 20));
    EXPECT_NEAR(m_Sent[before].time - reported, 15.0, 0.1)
        << "not on the 15 s beat of start-up (30 s)";
}

TEST_F(DatacollectorTest, FileAtStartUpIsDrainedThenOnlyTheNewSessionRemains) {
    ASSERT_TRUE(engine::Files::WriteWhole(AnalyticsFile(), FileWithSessions({"OLD1", "OLD2"})));
    LoadScene();
    m_Engine->Step();
    ASSERT_NE(Collector(), nullptr);
    EXPECT_FALSE(Collector()->analyticsStarted) << "collection waits for the drain's report";
    EXPECT_TRUE(m_Log->Contains("\"OLD1\""));
    ASSERT_TRUE(m_Engine->RunUntil([&] { return Collector()->analyticsStarted; }, 5));
    // The current session is missing from this list: the drain sends what the file held and leaves
    // the running session for the timed upload.
    EXPECT_EQ(SessionIdsSent(m_Sent), (std::vector<std::string>{"OLD1", "OLD2"}));
    EXPECT_FALSE(engine::Files::Exists(AnalyticsFile()));
    EXPECT_TRUE(Collector()->kelmoAnalyticsCollection.collection.empty());
    EXPECT_TRUE(Collector()->HoldsCurrentSession());

    m_Sent.clear();
    ASSERT_TRUE(RunUntilSent(1, 20));
    m_Engine->RunFrames(10);
    EXPECT_EQ(SessionIdsSent(m_Sent), std::vector<std::string>{Collector()->kelmoAnalytics._id});
}

TEST_F(DatacollectorTest, FailedUploadRewritesTheFileWithOldSessionsThenTheCurrentOne) {
    ASSERT_TRUE(engine::Files::WriteWhole(AnalyticsFile(), FileWithSessions({"OLD1", "OLD2"})));
    m_Answer = Answer::Fail;
    LoadScene();
    m_Engine->Step();
    ASSERT_TRUE(m_Engine->RunUntil([&] { return m_Log->Contains("SAVE TO LOCAL"); }, 5));
    const std::string current = Collector()->kelmoAnalytics._id;
    EXPECT_EQ(FileSessionIds(), (std::vector<std::string>{"OLD1", "OLD2", current}));
    EXPECT_TRUE(Collector()->analyticsStarted);

    // The next attempt sends all three; still failing, the file keeps three.
    Datacollector::RegisterApplicationEvent("p", "later");
    m_Sent.clear();
    // Without clearing the log, the wait below would end at once on the line of the first save.
    m_Log->Clear();
    ASSERT_TRUE(m_Engine->RunUntil([&] { return m_Log->Contains("SAVE TO LOCAL"); }, 20));
    EXPECT_EQ(SessionIdsSent(m_Sent), (std::vector<std::string>{"OLD1", "OLD2", current}));
    EXPECT_EQ(FileSessionIds(), (std::vector<std::string>{"OLD1", "OLD2", current}));
    auto text = engine::Files::ReadAll(AnalyticsFile());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("later"), std::string::npos) << "events since start-up are in the file";
}

// Taken for absent, the file was written over by the next local save with
// the current session alone: the sessions of earlier runs were lost unseen.
TEST_F(DatacollectorTest, AFileTheSystemWillNotLookForIsStillReadAndKept) {
    ASSERT_TRUE(engine::Files::WriteWhole(AnalyticsFile(), FileWithSessions({"OLD1", "OLD2"})));
    m_Answer = Answer::Fail;
    {
        // The failure covers the collector's start and ends with the block, so the later save and
        // the check of the file work normally.
        testsupport::FailingStat failing(AnalyticsFile());
        LoadScene();
        m_Engine->Step();
    }
    ASSERT_NE(Collector(), nullptr);
    EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Error, "Input/output error"));
    ASSERT_TRUE(m_Engine->RunUntil([&] { return m_Log->Contains("SAVE TO LOCAL"); }, 20));
    EXPECT_EQ(FileSessionIds(),
              (std::vector<std::string>{"OLD1", "OLD2", Collector()->kelmoAnalytics._id}));
}

// Under a permissive umask (000, or the usual 022) the file once came out
// readable by every user of the machine, holding the device's identifier and
// its positions.
TEST_F(DatacollectorTest, TheLocalFileIsReadableByItsOwnerOnlyWhateverTheUmask) {
    // A umask of 0 takes no permission bits away, so the mode found below is the one the save
    // itself sets. The mask belongs to the whole process and has to be put back.
    const mode_t was = ::umask(0);
    m_Answer = Answer::Fail;
    LoadScene();
    m_Engine->Step();
    // Kept in a variable because a failing ASSERT returns at once and would leave the mask at 0
    // for later tests.
    const bool saved = m_Engine->RunUntil([&] { return m_Log->Contains("SAVE TO LOCAL"); }, 20);
    ::umask(was);
    ASSERT_TRUE(saved);
    struct stat st {};
    ASSERT_EQ(::stat(AnalyticsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DatacollectorTest, NothingStartsWhileDrainingOrUploading) {
    ASSERT_TRUE(engine::Files::WriteWhole(AnalyticsFile(), FileWithSessions({"OLD1"})));
    m_Answer = Answer::Pending;
    LoadScene();
    m_Engine->Step();
    m_Engine->RunSeconds(1);
    const size_t draining = m_Sent.size();
    // Four requests for the session and one for its event.
    EXPECT_EQ(draining, 5u);
    Datacollector::CollectAnalytics();
    // Longer than the 15 s interval, so a timer left running from start-up would show itself as
    // extra requests.
    m_Engine->RunSeconds(20);
    EXPECT_EQ(m_Sent.size(), draining) << "no second upload while the drain runs";
    EXPECT_TRUE(Datacollector::UploadInFlight());
    EXPECT_EQ(FileSessionIds(), std::vector<std::string>{"OLD1"})
        << "the file goes only once the service has taken its sessions";
    EXPECT_FALSE(m_Log->Contains("INVOKE CollectAndSave "));

    AnswerPending(true);
    ASSERT_TRUE(m_Engine->RunUntil([&] { return Collector()->analyticsStarted; }, 5));
    EXPECT_FALSE(Datacollector::UploadInFlight());
    const size_t uploading = m_Sent.size();
    // New requests are still held, as m_Answer is unchanged, so the next call meets an upload in
    // flight.
    Datacollector::CollectAnalytics();  // now uploading
    EXPECT_FALSE(Collector()->analyticsStarted);
    m_Engine->RunSeconds(1);
    Datacollector::CollectAnalytics();
    m_Engine->RunSeconds(20);
    EXPECT_EQ(m_Sent.size(), uploading + 4) << "one session, no events: four requests, once";
    EXPECT_EQ(m_Log->Count("INVOKE CollectAndSave "), 1u);
}

TEST_F(DatacollectorTest, AnUnusableFileIsKeptAsideAndCollectionStartsAtOnce) {
    ASSERT_TRUE(engine::Files::WriteWhole(AnalyticsFile(), "{\"collection\": [ {\"_id\": "));
    LoadScene();
    m_Engine->Step();
    ASSERT_NE(Collector(), nullptr);
    EXPECT_TRUE(Collector()->analyticsStarted);
    EXPECT_TRUE(m_Sent.empty());
    EXPECT_FALSE(engine::Files::Exists(AnalyticsFile()));
    bool kept = false;
    // The end of the kept file's name is not fixed here, so the folder is searched by prefix;
    // rfind with position 0 matches at the start of the name alone.
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir))
        if (entry.path().filename().string().rfind("JsonAnalytics.json.bad-", 0) == 0) {
            kept = true;
            EXPECT_EQ(engine::Files::ReadAll(entry.path()).value_or(""),
                      "{\"collection\": [ {\"_id\": ");
        }
    EXPECT_TRUE(kept);
    EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Error, "JsonAnalytics.json is not usable"));
}

TEST_F(DatacollectorTest, PauseAndFocusOnlyLog) {
    LoadScene();
    m_Engine->Step();
    m_Engine->SetPaused(true);
    m_Engine->SetPaused(false);
    m_Engine->SetFocus(false);
    m_Engine->SetFocus(true);
    // Two seconds stay well below the first timed upload, so a request or a file seen here would
    // come from the pause or focus calls.
    m_Engine->RunSeconds(2);
    for (const char* line : {"PAUSE OR CLOSE!!", "RESUME!!", "LOSE FOCUS!!", "GOT FOCUS!!"})
        EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Info, line)) << line;
    EXPECT_TRUE(m_Sent.empty());
    EXPECT_FALSE(engine::Files::Exists(AnalyticsFile()));
}

TEST_F(DatacollectorTest, QuittingKeepsWhatIsNotDeliveredOnDiskAndSendsItAll) {
    // An app that quits may end before the upload in flight reports back
    // (the runner waits 10 s); and what that upload does not carry (after a
    // drain, the whole current session; after an upload, the events recorded
    // meanwhile, or while the quit's own upload runs) must still go out once
    // it has.
    enum class State { Collecting, Draining, Uploading };
    // Restart gives a state its own engine and empty folder, so the file and requests of the
    // previous one cannot count here.
    for (State state : {State::Collecting, State::Draining, State::Uploading}) {
        SCOPED_TRACE(static_cast<int>(state));
        Restart();
        if (state == State::Draining) {
            ASSERT_TRUE(engine::Files::WriteWhole(AnalyticsFile(), FileWithSessions({"OLD1"})));
        }
        LoadScene();
        m_Engine->Step();
        m_Answer = Answer::Pending;
        if (state == State::Uploading) Datacollector::CollectAnalytics();
        m_Engine->RunSeconds(1);
        // Checks the setup: a drain that had already ended would turn the draining case into a
        // second collecting one.
        ASSERT_EQ(Datacollector::UploadInFlight(), state != State::Collecting);
        // When an upload is already running it does not carry this event, so the file saved by the
        // quit has to.
        Datacollector::RegisterApplicationEvent("p", "before quit");
        const size_t before = m_Sent.size();
        m_Engine->Quit();
        // Recorded while the quit's upload runs: a success deletes the file.
        Datacollector::RegisterApplicationEvent("p", "after quit");
        m_Engine->RunSeconds(10);
        if (state != State::Collecting) {
            EXPECT_EQ(m_Sent.size(), before) << "nothing more while the upload runs";
        }
        const std::string current = Collector()->kelmoAnalytics._id;
        std::vector<std::string> pending{current};
        if (state == State::Draining) pending.insert(pending.begin(), "OLD1");
        EXPECT_EQ(FileSessionIds(), pending);
        EXPECT_NE(engine::Files::ReadAll(AnalyticsFile()).value_or("").find("before quit"),
                  std::string::npos);

        // Killed at any step of handling the answers, the app leaves what the
        // quit saved on disk: the file stays until the next save replaces it.
        int steps = 0, onDisk = 0;
        // The observer runs as a line is logged, so the file is read at that very step and not
        // after the frames have gone on. Both counters are captured by reference, hence the
        // removal before they go out of scope.
        const int observer = engine::Log::AddObserver([&](const engine::LogLine& line) {
            if (line.text != "INVOKE CollectAndSave " && line.text != "CLEAR ARCHIVED DATA") return;
            ++steps;
            const auto text = engine::Files::ReadAll(AnalyticsFile());
            // Adds 1 when the file exists and holds the event, 0 when it is gone or lacks it;
            // three steps need a total of three.
            onDisk += text && text->find("before quit") != std::string::npos;
        });
        m_Answer = Answer::Success;
        AnswerPending(true);
        ASSERT_TRUE(m_Engine->RunUntil([] { return !Datacollector::UploadInFlight(); }, 5));
        engine::Log::RemoveObserver(observer);
        // Without a minimum, a run that logged neither line would pass the next check with 0 equal
        // to 0.
        EXPECT_GE(steps, 3);
        EXPECT_EQ(onDisk, steps);
        // The last upload is the current session's, with both events.
        EXPECT_EQ(SessionIdsSent(m_Sent).back(), current);
        std::vector<std::string> lastUpload;
        for (const auto& e : m_Sent) {
            // The list starts over at each opened session, so after the loop it holds the events
            // of the last one sent.
            if (e.function == "statsCrateNew") lastUpload.clear();
            if (e.function == "statsAddEvent")
                lastUpload.push_back(analyticstest::Field(e.fields, "description"));
        }
        EXPECT_EQ(lastUpload, (std::vector<std::string>{"before quit", "after quit"}));
        EXPECT_FALSE(engine::Files::Exists(AnalyticsFile()));
    }
}

TEST_F(DatacollectorTest, QuittingUploadsAtOnce) {
    LoadScene();
    m_Engine->Step();
    m_Engine->Quit();
    m_Engine->RunFrames(10);
    EXPECT_EQ(SessionIdsSent(m_Sent), std::vector<std::string>{Collector()->kelmoAnalytics._id});
}

TEST_F(DatacollectorTest, SessionCarriesTheDeviceAndTheRegisteredEvents) {
    LoadScene();
    m_Engine->Step();
    // A reference to the live session, so the checks below see what is registered after this line.
    const KelmoAnalytics& s = Collector()->kelmoAnalytics;
    EXPECT_EQ(s.deviceData.hardwareInformations.deviceModel, "Tablet 10");
    EXPECT_EQ(s.deviceData.hardwareInformations.deviceType, "Handheld");
    EXPECT_EQ(s.deviceData.softwareInformations.systemLanguage, "Italian");
    EXPECT_EQ(s.deviceData.softwareInformations.bundleIdentifier, "com.kelmo.moravel");
    // A date and time such as "2024-02-01 09:00:00" is 19 characters long.
    EXPECT_EQ(s.analyticsDate.size(), 19u);

    const KelmoMeta meta("m", "", "k", "v");
    Datacollector::RegisterUserEvent(AnalyticsAction::click, "a", UserInterfaceType::button, meta);
    Datacollector::RegisterUserEvent(AnalyticsAction::click, "b", UserInterfaceType::button, meta);
    Datacollector::RegisterApplicationEvent("p", "c", KelmoMeta("m", "x", "y", "z"));
    Datacollector::RegisterApplicationEvent("p", "d", KelmoMeta("n", "", "k", "w"));
    Datacollector::RegisterLocalizationEvent(LocalizationData(1, 2, "GEO_IP_INFO"));
    UserData user;
    user.email = "anna@example.com";
    Datacollector::SetUserData(user);
    EXPECT_EQ(s.userEventCollection.collection.size(), 2u);
    EXPECT_EQ(s.applicationEvents.collection.size(), 2u);
    // Four metas are passed and two are kept: the repeated one and the one that shares just its
    // "m" with the first add nothing.
    ASSERT_EQ(s.metaCollection.collection.size(), 2u);
    EXPECT_EQ(s.metaCollection.collection[0].valueMeta, "v");
    EXPECT_EQ(s.metaCollection.collection[1], KelmoMeta("n", "", "k", "w"))
        << "an application event's meta is sent with the session";
    const LocalizationData& at = s.localizationEvents.collection.at(0).localizationData;
    EXPECT_EQ(at, LocalizationData(1, 2, "GEO_IP_INFO"));
    EXPECT_EQ(s.userData.email, "anna@example.com");
}

TEST_F(DatacollectorTest, AWrongBundleIdentifierIsReportedAndAnalyticsStillRun) {
    // The template identifier is right only for the analytics library's own
    // app.
    struct Case {
        const char* bundle;
        const char* app;
        bool reported;
    };
    const char* const kTemplate = "com.kelmo.analytics.template";
    // An empty identifier is reported, and so is the template's in another app; the template's own
    // app and a matching identifier are not.
    for (const Case& c :
         {Case{"", "com.kelmo.moravel", true}, Case{kTemplate, "com.kelmo.moravel", true},
          Case{kTemplate, kTemplate, false},
          Case{"com.kelmo.moravel", "com.kelmo.moravel", false}}) {
        ASSERT_TRUE(engine::Device::LoadFromText(R"({"app": {"identifier": ")" +
                                                 std::string(c.app) + R"("}})"));
        engine::DeploySettings::Set("bundelID", c.bundle);
        m_Log->Clear();
        LoadScene();
        m_Engine->Step();
        EXPECT_EQ(m_Log->Contains(engine::LogLevel::Error, "CHANGE KelmoAnalyticsConfig.bundelID "),
                  c.reported)
            << c.bundle << " in " << c.app;
        EXPECT_TRUE(Collector()->analyticsStarted) << c.bundle << " in " << c.app;
        // The cases share one engine without a Restart, so this collector goes before the next
        // scene brings another.
        m_Engine->DestroyImmediate(Collector()->GetObject());
    }
}

TEST_F(DatacollectorTest, StaticOperationsNeedAStartedCollector) {
    // No collector is in the scene, so the static calls have nothing to work on: the query answers
    // false, and recording throws instead of dropping the event unseen.
    LoadScene(false);
    EXPECT_FALSE(Datacollector::isEnabled());
    EXPECT_THROW(Datacollector::RegisterApplicationEvent("p", "d"), std::runtime_error);
}

}  // namespace
