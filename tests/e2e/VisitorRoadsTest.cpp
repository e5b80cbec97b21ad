// Scripted visitors playing build/moravel against the reference backend on
// loopback: what the user is shown, what the backend received and stored, and
// what the app left in its data and settings folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "support/BackendProcess.h"
#include "support/TextFile.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::BackendProcess;
using testsupport::Occurrences;
using testsupport::ReadText;

namespace {

// These have to match the identifiers that seed-demo gives its contents: the tests meet them again
// as catalogue keys and as file names, so a change in the demo data must be repeated here.
const std::string kPicture = "00000000-0000-4000-8000-000000000101";
const std::string kText = "00000000-0000-4000-8000-000000000102";
const std::string kDocument = "00000000-0000-4000-8000-000000000103";

// Text that is not valid JSON gives a discarded value instead of an exception. is_object() is
// false for it, which is why Catalogue() and the checks on pending sessions ask that before they
// index.
json ReadJson(const fs::path& path) {
    return json::parse(ReadText(path), nullptr, false);
}

std::string Script(const std::string& name) {
    return std::string(MORAVEL_TEST_SOURCE_DIR) + "/tests/scripts/" + name;
}

// The status stays -1 when the app could not be started, so a check for 0 fails then too. The
// output holds stdout and stderr merged, while the log is what the app wrote to its own file.
struct Visit {
    int status = -1;
    std::string output;
    std::string log;
    bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
    // The log from the first line containing `mark` on.
    std::string LogFrom(const std::string& mark) const {
        // The result starts at the mark itself. Without the mark it is empty, so a search in it
        // for a later event fails as well: this is how the tests check that one thing happened
        // after another.
        size_t at = log.find(mark);
        return at == std::string::npos ? std::string() : log.substr(at);
    }
};

// The runs of one test share the data and settings folders, so a second Play() is a returning
// visitor who finds what the first one downloaded and stored. Between tests nothing is shared: the
// backend's store, the app's folders and HOME lie under a folder named after the test.
class VisitorRoadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown(), which then finds `dir`
        // still empty and removes nothing because the test has failed.
        ASSERT_TRUE(BackendProcess::Available()) << BackendProcess::Binary();
        // The process number keeps test programs running side by side apart, and the test name
        // does so within one program. What an earlier process with the same number left behind is
        // cleared first.
        dir = fs::temp_directory_path() /
              ("moravel-roads-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        // The store is filled before a server opens it. Starting the server is left to the tests,
        // since some need a fault in place from the first request.
        ASSERT_EQ(BackendProcess::Run({"seed-demo", "--data", BackendData().string()}), 0);
    }
    void TearDown() override {
        // The backend works inside `dir`, so it must have ended before the folder goes. A failed
        // test keeps its folder, with the log and the stored files, for a look afterwards.
        backend.Stop();
        if (!HasFailure()) fs::remove_all(dir);
    }

    fs::path BackendData() const { return dir / "backend"; }
    fs::path Data() const { return dir / "data"; }
    fs::path Settings() const { return dir / "settings"; }

    // A failed ASSERT in here leaves this helper and not the test that called it; the test then
    // goes on to its own checks.
    void StartBackend(std::vector<std::string> extra = {}) {
        extra.push_back("--quiet");
        ASSERT_TRUE(backend.Start({BackendData(), {}, extra})) << backend.Error();
    }

    // One visitor run, with a private HOME so nothing touches the user's folders.
    Visit Play(const std::string& script, const std::string& extra = "") {
        // The runs of a test write to the same log path, so lines of an earlier one must not
        // satisfy a check on this one.
        fs::remove(LogFile());
        // The paths are quoted for the shell, but `extra` is pasted in as it is, so that one
        // string can carry an option with its value, such as "--seconds 900". An empty script
        // leaves out --script, and the run then has no visitor acting in it.
        std::string cmd =
            "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='" + (dir / "home").string() + "' '" +
            std::string(MORAVEL_TEST_BINARY_DIR) + "/moravel' run --fast --device '" +
            std::string(MORAVEL_TEST_SOURCE_DIR) + "/assets/devices/tablet_it.json'" +
            " --data-dir '" + Data().string() + "' --settings-dir '" + Settings().string() +
            "' --setting apiBaseUrl=" + backend.Url() +
            " --setting GeoIP_API_URL=" + backend.Url() + "/json/ --log-file '" +
            LogFile().string() + "'" +
            (script.empty() ? std::string() : " --script '" + script + "'") + " " + extra + " 2>&1";
        Visit r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        // The pipe is read to its end before pclose() waits; the other way round, an app with much
        // to say would block on a full pipe. Bytes are appended by count, so a zero byte does not
        // cut the output.
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
        int status = ::pclose(p);
        // The command runs through a shell, so an app ended by a signal shows up either as -1 or
        // as the shell's own code of 128 plus the signal number. Neither can pass for the 0 the
        // tests expect.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.log = ReadText(LogFile());
        return r;
    }
    // The async policy is needed: a deferred call would not start before get(), and WaitForLog()
    // would wait for a log that nobody writes. The strings are copied because the caller's
    // temporaries are gone by the time the thread reads them. The future's destructor waits for
    // the run, so a test left early by an ASSERT does not destroy the fixture under it.
    std::future<Visit> PlayInBackground(const std::string& script, const std::string& extra = "") {
        return std::async(std::launch::async,
                          [this, script, extra] { return Play(script, extra); });
    }
    // Waits on the running app's log file (written line by line) for `text`.
    bool WaitForLog(const std::string& text,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
        // The limit is real time, whatever the app's own clock says under --fast.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadText(LogFile()).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    fs::path LogFile() const { return dir / "run.log"; }

    // The first-run road of the demo script, played with `run`.
    Visit FirstRun() {
        // These are EXPECT checks because a fatal assertion cannot be used in a function that
        // returns a value. A test goes on after a failed first run.
        Visit r = Play(std::string(MORAVEL_TEST_SOURCE_DIR) + "/assets/scripts/demo.json");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(r.Logged("UPDATE PROCESS DONE!!!")) << r.log;
        return r;
    }

    // This reads the store with a separate process while the server may be running. The row limit
    // of 50 has to stay above what a test produces, since some tests walk the rows and compare
    // them with the table's count.
    json Stats() {
        std::string out;
        EXPECT_EQ(
            BackendProcess::Run(
                {"stats", "--data", BackendData().string(), "--json", "--latest", "50"}, &out),
            0);
        return json::parse(out, nullptr, false);
    }
    long Counter(const std::string& kind) {
        // Counts add up over the runs of a test, so a test with two runs compares with a value
        // taken between them or expects the sum. A kind the backend does not list reads as 0, and
        // so does a reply that is not an object.
        json c = json::parse(backend.Counters(), nullptr, false);
        return c.is_object() && c.contains(kind) ? c[kind].get<long>() : 0;
    }
    // Catalogue entries as UUID -> version.
    std::map<std::string, std::string> Catalogue() {
        // Versions are strings in the file, so the tests compare with "1" and not 1. A missing or
        // unreadable catalogue gives an empty map.
        std::map<std::string, std::string> out;
        json c = ReadJson(Data() / "JsonContentDatabase.json");
        if (!c.is_object()) return out;
        for (auto& e : c["collection"])
            out[e["UUID"].get<std::string>()] = e["version"].get<std::string>();
        return out;
    }
    // Content files (relative paths) with their sizes.
    std::map<std::string, uintmax_t> ContentFiles() {
        std::map<std::string, uintmax_t> out;
        // The directory iterator would throw on a folder that does not exist. Files lying directly
        // in the data folder, such as the catalogue and the pending analytics, are left out below
        // because they are the app's records and not content.
        if (!fs::exists(Data())) return out;
        for (auto& e : fs::recursive_directory_iterator(Data()))
            if (e.is_regular_file() && e.path().parent_path() != Data())
                out[fs::relative(e.path(), Data()).string()] = e.file_size();
        return out;
    }
    json StoredSettings() { return ReadJson(Settings() / "StoredSettings.json"); }
    // A new version of an existing content.
    void Publish(const std::string& name, const std::string& bytes, const std::string& uuid) {
        // The stream is a temporary, closed at the end of its statement, so the bytes are on disk
        // before publish-content reads the file.
        fs::path file = dir / name;
        std::ofstream(file, std::ios::binary) << bytes;
        EXPECT_EQ(BackendProcess::Run({"publish-content", "--data", BackendData().string(),
                                       "--file", file.string(), "--uuid", uuid}),
                  0);
    }

    fs::path dir;
    BackendProcess backend;
};

// Each demo file under its MIME type's folder.
const std::set<std::string> kDemoFiles = {
    "image/png/" + kPicture + ".png",
    "text/plain/" + kText + ".txt",
    "application/json/" + kDocument + ".json",
};

// Drops the sizes, for comparing with kDemoFiles, which lists paths alone.
std::set<std::string> Names(const std::map<std::string, uintmax_t>& files) {
    std::set<std::string> out;
    for (auto& entry : files) out.insert(entry.first);
    return out;
}

TEST_F(VisitorRoadsTest, FirstRunRoadDownloadsTheContentAndDeliversTheSession) {
    StartBackend();
    Visit r = FirstRun();
    // Every scripted step found what it waits for: the mandatory-download
    // dialog, the main controls, the camera screen, the tutorial, the AR
    // scene with its marker, the way back and the recipe book.
    EXPECT_FALSE(r.Logged("Visitor script ")) << r.log;
    for (const char* line : {"OnLevelFinishedLoading: MainMenu", "OnLevelFinishedLoading: AR",
                             "TRACKING FOUND!!!", "TRACKING LOST!!!", "ALL DOWNLOAD DONE"})
        EXPECT_TRUE(r.Logged(line)) << line;
    // A plain Logged() would also be content with a menu loaded before the AR scene. Searching
    // from the lost marker on proves the return.
    EXPECT_NE(r.LogFrom("TRACKING LOST!!!").find("OnLevelFinishedLoading: MainMenu"),
              std::string::npos)
        << "back to the menu";

    EXPECT_EQ(Counter("applicationUpdateCheck"), 1);
    EXPECT_EQ(Counter("dataGetContents"), 1);
    EXPECT_EQ(Counter("content"), 3) << "each file fetched once";

    // Stored as the backend announced them: every file under its MIME
    // folder, with the announced size.
    EXPECT_EQ(Catalogue(), (std::map<std::string, std::string>{
                               {kPicture, "1"}, {kText, "1"}, {kDocument, "1"}}));
    auto files = ContentFiles();
    EXPECT_EQ(Names(files), kDemoFiles);
    json catalogue = ReadJson(Data() / "JsonContentDatabase.json");
    // The last part of the stored path is put behind the MIME type to get a key of ContentFiles():
    // a path ending in "/x.txt" with type text/plain gives "text/plain/x.txt". For a file that is
    // not on disk, files[name] yields 0, which differs from the announced size of a file with
    // content.
    for (auto& e : catalogue["collection"]) {
        std::string path = e["path"].get<std::string>();
        std::string name =
            e["mime_type"].get<std::string>() + "/" + path.substr(path.rfind('/') + 1);
        EXPECT_EQ(files[name], e["size"].get<uintmax_t>()) << name;
    }
    json s = StoredSettings();
    EXPECT_EQ(s["FIRSTDOWNLOAD_API"], 1);
    EXPECT_EQ(s["u_camera_permission"], 1);
    EXPECT_EQ(s["tutorial_check"], 1);
    EXPECT_FALSE(fs::exists(Data() / "JsonAnalytics.json")) << "every upload was answered";

    json stats = Stats();
    EXPECT_EQ(stats["tables"]["kl_stats_sessions"], 1);
    EXPECT_EQ(stats["tables"]["kl_stats_meta"], 1) << "the marker content";
    bool markerSeen = false;
    for (auto& e : stats["latest"]["kl_stats_user_events"])
        markerSeen = markerSeen || e["description"] == "Start Marker Tracking";
    EXPECT_TRUE(markerSeen) << stats.dump(1);
}

TEST_F(VisitorRoadsTest, RestartWithNothingNewAsksNothingAndDownloadsNothing) {
    StartBackend();
    FirstRun();
    // The state between the two runs is the baseline. The catalogue is compared byte for byte, so
    // even a rewrite in another order would show; the content files are compared by path and size.
    const std::string catalogueBefore = ReadText(Data() / "JsonContentDatabase.json");
    const auto filesBefore = ContentFiles();
    const long fetchesBefore = Counter("content");

    Visit r = Play(Script("e2e_restart.json"));
    // Steps that do not fire do not fail the run: the status is 0 and the log names them. That
    // makes the log the evidence that a screen was not shown.
    EXPECT_EQ(r.status, 0) << r.log;
    // The first four steps wait for screens that a returning visitor is not shown.
    for (const char* never :
         {"step 0 (on_screen \"MANDATORY DOWNLOAD REQUIRED\", dialog) never fired",
          "step 1 (on_screen \"UPDATE REQUIRED\", dialog) never fired",
          "step 2 (on_screen \"Accesso alla fotocamera\", click) never fired",
          "step 3 (on_screen \"Benvenuto in Moravel\", click) never fired"})
        EXPECT_TRUE(r.Logged(never)) << never << "\n" << r.log;
    EXPECT_FALSE(r.Logged("START DOWNLOAD"));
    EXPECT_EQ(Counter("content"), fetchesBefore);
    EXPECT_EQ(Counter("dataGetContents"), 2) << "the content list is still compared";
    EXPECT_EQ(ReadText(Data() / "JsonContentDatabase.json"), catalogueBefore);
    EXPECT_EQ(ContentFiles(), filesBefore);
    EXPECT_EQ(Stats()["tables"]["kl_stats_sessions"], 2) << "one session per run";
}

TEST_F(VisitorRoadsTest, NewerPublishedVersionShowsTheUpdateNoticeAndOpensItsLink) {
    StartBackend();
    FirstRun();
    const std::string link = backend.Url() + "/store/moravel-1.4.0";
    // Published after the first run, which therefore meets no newer version. The running backend
    // picks it up from its store without a restart.
    ASSERT_EQ(BackendProcess::Run({"publish-app", "--data", BackendData().string(), "--bundle",
                                   "com.kelmo.moravel", "--version", "1.4.0", "--platform",
                                   "android", "--update-url", link}),
              0);
    const long listsBefore = Counter("dataGetContents");

    Visit r = Play(Script("e2e_new_version.json"));
    EXPECT_EQ(r.status, 0) << r.log;
    // The level, the tab and the closing newline pin down the whole message, so a longer one with
    // the same beginning would not match.
    EXPECT_TRUE(r.Logged("warning\tAPPLICATION NEED MINOR UPDATE\n"));
    // No connection event: neither the flow nor the event logger hears of one,
    // and the download manager never asks for content.
    for (const char* absent :
         {"CONNECTION DONE!!!", "API CONNECTION DONE!!", "CONNECTION FAIL!!", "GET Content List"})
        EXPECT_FALSE(r.Logged(absent)) << absent;
    EXPECT_EQ(Counter("dataGetContents"), listsBefore);
    EXPECT_TRUE(r.Logged("info\tApplication.OpenURL: " + link + "\n")) << r.log;
    EXPECT_FALSE(r.Logged("Visitor script ")) << r.log;
}

TEST_F(VisitorRoadsTest, BackendDownAtFirstStartOffersOnlyRetryUntilItAnswers) {
    StartBackend({"--fault", R"({"refuse": true})"});
    // The run goes to the background because the fault must be lifted while the visitor is still
    // retrying. The 900 seconds pass on the virtual clock, which can run far ahead of the real
    // one, so the limit is generous.
    auto running = PlayInBackground(Script("e2e_backend_down.json"), "--seconds 900");
    // The first failure must be in the log before the service comes back. Lifted earlier, the
    // fault might not be met at all, and there would be no retry to check.
    ASSERT_TRUE(WaitForLog("CONNECTION FAIL!!")) << ReadText(LogFile());
    // The service comes back on the same address.
    ASSERT_TRUE(backend.SetFault(R"({"refuse": false})")) << backend.Error();
    Visit r = running.get();

    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.Logged("warning\tAPI CONNECTION FAIL!!!"));
    EXPECT_TRUE(r.Logged("the dialog shows no CANCEL button")) << r.log;
    EXPECT_FALSE(r.Logged("USER CANCEL UPDATE"));
    EXPECT_TRUE(r.Logged("RETRY!!!"));
    EXPECT_GT(Counter("refused connections"), 0);
    const std::string afterRetry = r.LogFrom("APPLICATION IS UPDATED");
    EXPECT_NE(afterRetry.find("UPDATE PROCESS DONE!!!"), std::string::npos) << r.log;
    EXPECT_EQ(Names(ContentFiles()), kDemoFiles);
    EXPECT_EQ(StoredSettings()["FIRSTDOWNLOAD_API"], 1);
}

TEST_F(VisitorRoadsTest, OptionalUpdateRefusedClosesTheDialogAndNothingMoreHappens) {
    StartBackend();
    FirstRun();
    // Only the text gets a second version, and by now the first download is done, so the visitor
    // may refuse this update. The seeded version is 1, hence the 2 searched for below.
    Publish("note.txt", "A second edition of the kitchen notes.\n", kText);
    const std::string catalogueBefore = ReadText(Data() / "JsonContentDatabase.json");
    const auto filesBefore = ContentFiles();
    const long fetchesBefore = Counter("content");

    Visit r = Play(Script("e2e_refuse_update.json"));
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.Logged("SEARCHING FOR :" + kText + " Version :2"));
    // The main controls stay as they were: their label never shows.
    EXPECT_TRUE(r.Logged("step 2 (on_screen \"CONTINUA\", click) never fired")) << r.log;
    // Closed, and nothing opened another one.
    EXPECT_TRUE(r.Logged("step 4 (on_screen \"UPDATE REQUIRED\", dialog): no dialog is open"))
        << r.log;
    EXPECT_FALSE(r.Logged("START DOWNLOAD"));
    EXPECT_EQ(Counter("content"), fetchesBefore);
    // The catalogue must not record version 2 while the file on disk is still that of version 1.
    EXPECT_EQ(ReadText(Data() / "JsonContentDatabase.json"), catalogueBefore);
    EXPECT_EQ(ContentFiles(), filesBefore);
}

TEST_F(VisitorRoadsTest, ConnectionFailureAfterTheFirstDownloadCanBeCancelled) {
    StartBackend();
    FirstRun();
    const auto filesBefore = ContentFiles();
    // Set after the first run, so the failure meets a visitor who already has the content. On a
    // first start the same failure offers no way to cancel.
    ASSERT_TRUE(backend.SetFault(R"({"refuse": true})")) << backend.Error();

    Visit r = Play(Script("e2e_offline_cancel.json"));
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.Logged("warning\tCONNECTION FAIL!!"));
    EXPECT_TRUE(r.Logged("info\tUSER CANCEL UPDATE\n"));
    EXPECT_FALSE(r.Logged("RETRY!!!"));
    // The main controls were released: Continue led to the menu.
    EXPECT_NE(r.LogFrom("USER CANCEL UPDATE").find("OnLevelFinishedLoading: MainMenu"),
              std::string::npos);
    EXPECT_FALSE(r.Logged("Visitor script ")) << r.log;
    EXPECT_EQ(ContentFiles(), filesBefore);
    EXPECT_EQ(StoredSettings()["FIRSTDOWNLOAD_API"], 1);
}

TEST_F(VisitorRoadsTest, DownloadEndingWithWarningsIsRetriedForWhatIsMissing) {
    StartBackend();
    // The text file answers 204 to both attempts of the first run, then
    // serves normally.
    const std::string textPath = "/content/" + kText + "/1/" + kText + ".txt";
    ASSERT_TRUE(
        backend.SetFault(R"({"content": ")" + textPath + R"(", "mode": "no_content", "count": 2})"))
        << backend.Error();

    // The two attempts allowed here match the fault's count of 2. With a count of 1 the second
    // attempt would succeed and no warning would appear; with 3 the retry would run into the fault
    // again.
    Visit r = Play(Script("e2e_download_warning.json"), "--setting downloadMaxAttempts=2");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.Logged("warning\tWARNING POSSIBLE BROKEN DOWNLOAD!!!"));
    EXPECT_TRUE(r.Logged("warning\tUPLOAD FINISH WITH WARNING!!!"));
    EXPECT_TRUE(r.Logged("the dialog shows no CANCEL button"))
        << "the failure of a mandatory download";
    const std::string retry = r.LogFrom("RETRY CONNECTION!!!");
    ASSERT_FALSE(retry.empty()) << r.log;
    // The first count takes in downloads of whatever file, the second those of the text file. Both
    // being 1 means the retry fetched the text and left the two good files alone.
    EXPECT_EQ(Occurrences(retry, "START DOWNLOAD :"), 1u) << retry;
    EXPECT_EQ(Occurrences(retry, "START DOWNLOAD :" + kText + ".txt"), 1u) << retry;
    EXPECT_NE(retry.find("UPDATE PROCESS DONE!!!"), std::string::npos);
    // Three files, one of them fetched twice in vain before the retry.
    EXPECT_EQ(Counter("content"), 5);
    EXPECT_EQ(Names(ContentFiles()), kDemoFiles);
    EXPECT_EQ(Catalogue().size(), 3u);
    EXPECT_EQ(StoredSettings()["FIRSTDOWNLOAD_API"], 1);
}

TEST_F(VisitorRoadsTest, AQuitUploadWithoutAnAnswerIsLoggedAndItsSessionKept) {
    // The stall holds back the answer to this one call, so the rest of the start goes on as usual.
    StartBackend({"--fault", R"({"api": "statsCrateNew", "mode": "stall"})"});
    Visit r = Play("", "--seconds 5");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.Logged("The app ended with an analytics upload still waiting for its answer"))
        << r.log;
    json pending = ReadJson(Data() / "JsonAnalytics.json");
    ASSERT_TRUE(pending.is_object()) << "written as the app quit";
    EXPECT_EQ(pending["collection"].size(), 1u);
}

TEST_F(VisitorRoadsTest, AnalyticsAreStoredOncePerIdentifierAcrossAFailedUploadAndARestart) {
    StartBackend({"--fault", R"({"refuse": true})"});
    // Uploads go out every 15 s, so a run of 20 s has time for one to fail and be saved.
    Visit offline = Play("", "--seconds 20");
    EXPECT_EQ(offline.status, 0) << offline.log;
    EXPECT_TRUE(offline.Logged("SAVE TO LOCAL"));
    json pending = ReadJson(Data() / "JsonAnalytics.json");
    ASSERT_TRUE(pending.is_object()) << "kept while the service was down";
    ASSERT_EQ(pending["collection"].size(), 1u);
    // Kept to recognise this session in the restart's log and in the backend's table.
    const std::string firstSession = pending["collection"][0]["_id"].get<std::string>();
    EXPECT_EQ(Stats()["tables"]["kl_stats_sessions"], 0);

    ASSERT_TRUE(backend.ClearFaults()) << backend.Error();
    Visit restart = Play(Script("e2e_analytics_restart.json"));
    EXPECT_EQ(restart.status, 0) << restart.log;
    EXPECT_TRUE(restart.Logged("CLEAR ARCHIVED DATA"));
    EXPECT_FALSE(fs::exists(Data() / "JsonAnalytics.json"));
    // The running session went out with every upload of the restart.
    EXPECT_GE(Occurrences(restart.log, "statsCrateNew kl_stats_sessions"), 3u);
    EXPECT_TRUE(restart.Logged("statsCrateNew kl_stats_sessions " + firstSession + " stored"));
    EXPECT_TRUE(restart.Logged("already stored"));

    json stats = Stats();
    EXPECT_EQ(stats["tables"]["kl_stats_sessions"], 2);
    std::set<std::string> sessions;
    int resent = 0;
    for (auto& row : stats["latest"]["kl_stats_sessions"]) {
        sessions.insert(row["session_UUID"].get<std::string>());
        // The deliveries come as a string, unlike the table counts. Exactly one row may exceed 1:
        // if the old session had been delivered twice as well, `resent` would be 2.
        if (std::stoi(row["deliveries"].get<std::string>()) > 1) ++resent;
    }
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions.count(firstSession), 1u);
    EXPECT_EQ(resent, 1) << "the restart's own session arrived more than once, stored once";
    std::set<std::string> events;
    for (auto& row : stats["latest"]["kl_stats_localization_events"])
        events.insert(row["event_UUID"]);
    // The set drops repeated identifiers, so it matches the row count only when no event was
    // stored twice.
    EXPECT_EQ(events.size(), stats["tables"]["kl_stats_localization_events"].get<size_t>());
}

}  // namespace
