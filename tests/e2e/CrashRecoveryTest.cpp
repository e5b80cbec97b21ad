// build/moravel killed (SIGKILL) at seeded moments of its download, content
// update, analytics and quit, and started again on the same data and settings
// folders: what it left must always be usable, and a last clean run must end
// with everything current and nothing pending or lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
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

// Every "UUID" of a record with a "time": the events of the sessions in an
// analytics file.
void EventIds(const json& j, std::set<std::string>& out) {
    if (j.is_object()) {
        // Both keys are required: a session that has a UUID but no time is not counted itself, yet
        // its children are still searched.
        if (j.contains("UUID") && j.contains("time")) out.insert(j["UUID"].get<std::string>());
        for (const auto& v : j) EventIds(v, out);
    } else if (j.is_array()) {
        for (const auto& v : j) EventIds(v, out);
    }
}

// One backend serves the whole test while the app is forked, killed and forked again on the same
// folders. The checks after a run therefore see what all earlier runs left, and m_Flags and
// m_SavedEvents carry forward what was once seen on disk.
class CrashRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BackendProcess::Available()) << BackendProcess::Binary();
        dir = fs::temp_directory_path() / ("moravel-crash-recovery-" + std::to_string(::getpid()));
        // A failed run keeps its folder, so one left under the same process id has to go first.
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        ASSERT_EQ(BackendProcess::Run({"seed-demo", "--data", (dir / "backend").string()}), 0);
        // Large enough that a kill often lands inside its transfer.
        m_Large = Publish({"--bundle", "com.kelmo.moravel"}, 3u << 20);
        // Publish reports failure as an empty UUID, and the later rounds need this one to publish
        // new versions.
        ASSERT_FALSE(m_Large.empty());
        ASSERT_TRUE(backend.Start({dir / "backend", {}, {"--quiet"}})) << backend.Error();
    }
    void TearDown() override {
        // Reached with a live app when an assertion ended the test early. The test for > 0
        // matters: kill with -1 would signal every process this user may signal.
        if (m_App > 0) {
            ::kill(m_App, SIGKILL);
            ::waitpid(m_App, nullptr, 0);
        }
        backend.Stop();
        // After a failure the folder stays, with the app's log and data for inspection.
        if (!HasFailure()) fs::remove_all(dir);
    }

    fs::path Data() const { return dir / "data"; }
    fs::path Settings() const { return dir / "settings"; }
    fs::path LogFile() const { return dir / "run.log"; }

    // A new content (extra: --bundle B) or a new version of one (--uuid U)
    // of `size` seeded bytes; its UUID.
    std::string Publish(std::vector<std::string> extra, size_t size) {
        std::string bytes(size, '\0');
        // Draws from the same generator as the kill delays, so changing a size or adding a round
        // shifts every later random value.
        for (char& c : bytes) c = static_cast<char>('a' + m_Random() % 26);
        const fs::path file = dir / ("upload-" + std::to_string(m_Published++) + ".bin");
        std::ofstream(file, std::ios::binary) << bytes;
        std::vector<std::string> args{
            "publish-content", "--data", (dir / "backend").string(), "--file",
            file.string(),     "--mime", "application/octet-stream"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string out;
        if (BackendProcess::Run(args, &out) != 0) return {};
        // The tool's answer begins "published <uuid> version ...", so the second word is the UUID.
        std::istringstream words(out);
        std::string published, uuid;
        words >> published >> uuid;
        return uuid;
    }

    void Launch() {
        // KillAt counts lines in this file, so lines of the previous run would trigger the kill
        // too early.
        fs::remove(LogFile());
        const std::string bin = std::string(MORAVEL_TEST_BINARY_DIR) + "/moravel";
        std::vector<std::string> args{
            bin,
            "run",
            "--fast",
            "--seconds",
            "150",
            "--device",
            std::string(MORAVEL_TEST_SOURCE_DIR) + "/assets/devices/tablet_it.json",
            "--data-dir",
            Data().string(),
            "--settings-dir",
            Settings().string(),
            "--setting",
            "apiBaseUrl=" + backend.Url(),
            "--setting",
            "GeoIP_API_URL=" + backend.Url() + "/json/",
            "--setting",
            "stallTimeoutSeconds=5",
            "--log-file",
            LogFile().string(),
            "--script",
            std::string(MORAVEL_TEST_SOURCE_DIR) + "/tests/scripts/e2e_crash_visit.json"};
        // Built before the fork and kept as a named string, because putenv stores the pointer
        // itself and not a copy.
        const std::string home = "HOME=" + (dir / "home").string();
        const std::string out = (dir / "run.out").string();
        m_App = ::fork();
        ASSERT_GE(m_App, 0);
        if (m_App == 0) {
            // Standard output and errors go to a file of their own, truncated at each launch,
            // apart from the log that KillAt polls.
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("XDG_CONFIG_HOME");
            ::putenv(const_cast<char*>(home.c_str()));
            // The pointers refer into args, which has to stay unchanged until execv; the closing
            // null marks the end of the list.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // Waits (generously) for the app to end by itself; its exit status, or
    // -1 after killing one that did not end.
    int WaitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG waitpid gives 0 while the app still runs and its id once it has ended.
            // That call also reaps it, so m_App is cleared at once: the id may afterwards belong
            // to another process.
            if (::waitpid(m_App, &status, WNOHANG) == m_App) {
                m_App = -1;
                // An app ended by a signal has no exit status and counts as -1, which fails a
                // check for 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the app did not end:\n" << ReadText(LogFile());
        Kill();
        return -1;
    }
    // Kills the app once its log holds `text` `times` times, `delay` later;
    // false when it ended before (a run faster than the kill point).
    bool KillAt(const std::string& text, size_t times, std::chrono::microseconds delay) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // The log is looked at before the exit status, so an app that wrote the line and ended
            // at once still counts as killed there. Its id stays reserved until Kill reaps it. The
            // test is >= because several lines can arrive between two polls.
            if (Occurrences(ReadText(LogFile()), text) >= times) {
                std::this_thread::sleep_for(delay);
                Kill();
                return true;
            }
            int status = 0;
            if (::waitpid(m_App, &status, WNOHANG) == m_App) {
                m_App = -1;
                return false;
            }
            // Much shorter than the wait in WaitForExit, since the time between polls adds to the
            // chosen delay and blurs the kill point.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ADD_FAILURE() << "\"" << text << "\" never logged:\n" << ReadText(LogFile());
        Kill();
        return false;
    }
    // Waits for the process to be gone, so nothing writes to the folders while CheckFolders reads
    // them.
    void Kill() {
        ::kill(m_App, SIGKILL);
        ::waitpid(m_App, nullptr, 0);
        m_App = -1;
    }

    // The bytes the backend serves for each version of each content.
    std::map<std::string, std::map<int, std::string>> Served() {
        std::map<std::string, std::map<int, std::string>> out;
        for (const auto& e : fs::directory_iterator(dir / "backend" / "content")) {
            const std::string name = e.path().filename().string();
            // Splits at the last ".v": "abc.v12" gives content "abc", version 12. Versions are
            // kept as int so that 10 sorts after 9 and the last map entry is the newest.
            const size_t mark = name.rfind(".v");
            if (mark == std::string::npos) continue;
            out[name.substr(0, mark)][std::stoi(name.substr(mark + 2))] = ReadText(e.path());
        }
        return out;
    }

    // What a start finds, whatever moment the last run ended at.
    void CheckFolders() {
        // No file is a valid state here, as a kill can come before the first save. Parsing with
        // exceptions off turns broken JSON into a discarded value, which the assertion reports
        // with the file's text.
        const fs::path catalogueFile = Data() / "JsonContentDatabase.json";
        if (fs::exists(catalogueFile)) {
            json catalogue = json::parse(ReadText(catalogueFile), nullptr, false);
            ASSERT_TRUE(catalogue.is_object() && catalogue["collection"].is_array())
                << ReadText(catalogueFile);
            // Every version of a content shares its file, so the file holds
            // the newest listed version or one saved after it (killed before
            // its entry was written), never anything else.
            std::map<std::string, json> newest;
            // A later entry replaces an earlier one with the same UUID, so this relies on the
            // collection listing versions from old to new.
            for (const auto& e : catalogue["collection"]) newest[e["UUID"]] = e;
            const auto served = Served();
            for (const auto& [uuid, e] : newest) {
                const std::string path = e["path"];
                // The local file is the mime type as folders plus the last part of the path:
                // "application/octet-stream" and ".../2/a.bin" give application/octet-stream/a.bin
                // under the data folder.
                const fs::path file =
                    Data() / e["mime_type"].get<std::string>() / path.substr(path.rfind('/') + 1);
                ASSERT_TRUE(fs::exists(file)) << file;
                const std::string bytes = ReadText(file);
                bool whole = false;
                // With version 2 listed, the bytes of version 2 or 3 pass, while those of version
                // 1 or a partly written file match nothing. A UUID the backend does not hold makes
                // at() throw, which fails the test.
                for (const auto& [version, servedBytes] : served.at(uuid))
                    whole = whole || (version >= std::stoi(e["version"].get<std::string>()) &&
                                      bytes == servedBytes);
                EXPECT_TRUE(whole) << file << " (" << bytes.size() << " bytes) is no version "
                                   << e["version"] << " or later";
            }
        }
        const fs::path settingsFile = Settings() / "StoredSettings.json";
        if (fs::exists(settingsFile)) {
            json settings = json::parse(ReadText(settingsFile), nullptr, false);
            ASSERT_TRUE(settings.is_object()) << ReadText(settingsFile);
            for (const char* flag : {"u_camera_permission", "tutorial_check"}) {
                // A flag is only demanded once an earlier check has seen it as 1; the first
                // sighting is recorded below. An absent key reads as 0.
                if (m_Flags.count(flag)) {
                    EXPECT_EQ(settings.value(flag, 0), 1) << flag << " was lost";
                }
                if (settings.value(flag, 0) == 1) m_Flags.insert(flag);
            }
        }
        const fs::path analyticsFile = Data() / "JsonAnalytics.json";
        if (fs::exists(analyticsFile)) {
            json analytics = json::parse(ReadText(analyticsFile), nullptr, false);
            ASSERT_TRUE(analytics.is_object()) << ReadText(analyticsFile);
            // Adds to the ids of earlier rounds. An event may leave this file once uploaded, so it
            // is looked for in the backend's tables at the end, not in the next file.
            EventIds(analytics, m_SavedEvents);
        }
    }

    // Finds files with ".tmp-" in their name in both folders. It is asked only after the clean
    // runs, since a kill in the middle of a save may leave one behind.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> out;
        for (const fs::path& folder : {Data(), Settings()})
            for (const auto& e : fs::recursive_directory_iterator(folder))
                if (e.path().filename().string().find(".tmp-") != std::string::npos)
                    out.push_back(e.path().string());
        return out;
    }

    fs::path dir;
    BackendProcess backend;
    // The running app's process id, or -1 when there is none to kill or reap.
    pid_t m_App = -1;
    // A fixed seed repeats the same contents and delays on every run; where a kill really lands
    // still depends on timing.
    std::mt19937 m_Random{20261223};
    int m_Published = 0;
    std::string m_Large;
    std::set<std::string> m_Flags;
    std::set<std::string> m_SavedEvents;
};

}  // namespace

// Each round kills one run at a log line plus a random delay and checks the folders. Two
// undisturbed runs follow, and the end state is compared with what the backend serves and has
// stored.
TEST_F(CrashRecoveryTest, KilledAtAnyMomentTheNextStartGoesOnAndNothingSavedIsLost) {
    struct Round {
        const char* what;
        const char* fault;  // switched on for the round, empty: none
        bool newVersion;    // of the large content, before the round
        const char* killAt;
        // How often the line must be in the log before the delay starts: 4 with "START DOWNLOAD"
        // waits for the fourth transfer to begin.
        size_t times;
        int maxDelayMs;
    };
    // The order matters, since each round starts from the folders the one before left: the updates
    // follow the first download, and the draining round follows the one whose uploads fail and are
    // saved.
    const Round rounds[] = {
        {"first download, during the transfers",
         R"({"content":"*","mode":"trickle","rate":4000000})", false, "START DOWNLOAD", 4, 600},
        {"first download, while files are saved", "", false, " DONE!!", 1, 40},
        {"first download, at its end", "", false, "UPDATE PROCESS DONE!!!", 1, 40},
        {"an update, during its transfer", R"({"content":"*","mode":"trickle","rate":2000000})",
         true, "START DOWNLOAD", 1, 900},
        {"an update, while it is saved", "", false, " DONE!!", 1, 40},
        {"a truncated update", R"({"content":"*","mode":"truncate","count":1})", true,
         "RETRY DOWNLOAD", 1, 40},
        {"an upload that fails, while its sessions are saved",
         R"({"api":"statsAddEvent","mode":"status","status":503})", false, "SAVE TO LOCAL", 2, 10},
        {"draining the saved sessions", "", false, "SEND SESSION ID:", 1, 30},
        {"quitting while an upload is answered",
         R"({"api":"statsAddEvent","mode":"delay","seconds":1})", false, "INVOKE CollectAndSave ",
         2, 1200},
        {"a new version, during quit", "", true, "TRACKING LOST!!!", 1, 60},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        // Faults stay with the running backend, so the last round's would otherwise act on this
        // one.
        ASSERT_TRUE(backend.ClearFaults());
        if (round.newVersion) {
            // From 2097152 to 2101247 bytes, so successive versions usually differ in length as
            // well as in content.
            ASSERT_FALSE(Publish({"--uuid", m_Large}, (2u << 20) + m_Random() % 4096).empty());
        }
        if (*round.fault) {
            ASSERT_TRUE(backend.SetFault(round.fault));
        }
        // In microseconds, both ends included: a maxDelayMs of 40 gives 0 to 40000.
        const auto delay = std::chrono::microseconds(m_Random() % (round.maxDelayMs * 1000 + 1));
        Launch();
        // The result is not needed: a run that ended before its kill point must leave usable
        // folders too.
        KillAt(round.killAt, round.times, delay);
        CheckFolders();
        // A failed ASSERT in CheckFolders or Launch leaves only that function, so the test has to
        // stop here itself.
        if (HasFatalFailure()) return;
    }

    // Healthy again: the next run mends what the kills left, the one after
    // finds nothing to do.
    ASSERT_TRUE(backend.ClearFaults());
    for (int run = 0; run < 2; ++run) {
        Launch();
        EXPECT_EQ(WaitForExit(), 0) << ReadText(LogFile());
        CheckFolders();
    }
    // Launch removed the first clean run's log, so this is the second run's alone, in which no
    // download may start.
    const std::string log = ReadText(LogFile());
    EXPECT_EQ(log.find("START DOWNLOAD"), std::string::npos) << log;
    // The first-run flags, stored by an earlier round, spare the last run
    // the first-run screens.
    EXPECT_NE(log.find("step 7 (on_screen \"Accesso alla fotocamera\", click) never fired"),
              std::string::npos)
        << log;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    json catalogue = json::parse(ReadText(Data() / "JsonContentDatabase.json"), nullptr, false);
    // Goes by what the backend serves, so the demo contents are checked as well as the large one.
    // The catalogue holds versions as strings, hence to_string on the newest number.
    for (const auto& [uuid, versions] : Served()) {
        bool listed = false;
        for (const auto& e : catalogue["collection"])
            listed = listed || (e["UUID"] == uuid &&
                                e["version"] == std::to_string(versions.rbegin()->first));
        EXPECT_TRUE(listed) << uuid << " version " << versions.rbegin()->first;
    }
    // A missing key reads as null through [], which differs from 1 and fails the check instead of
    // throwing.
    json settings = json::parse(ReadText(Settings() / "StoredSettings.json"), nullptr, false);
    EXPECT_EQ(settings["FIRSTDOWNLOAD_API"], 1);
    EXPECT_EQ(settings["u_camera_permission"], 1);
    EXPECT_EQ(settings["tutorial_check"], 1);
    // The file's absence shows that no session is still waiting to be sent.
    EXPECT_FALSE(fs::exists(Data() / "JsonAnalytics.json"));

    std::string out;
    ASSERT_EQ(
        BackendProcess::Run(
            {"stats", "--data", (dir / "backend").string(), "--json", "--latest", "100000"}, &out),
        0);
    json stats = json::parse(out, nullptr, false);
    std::set<std::string> stored;
    for (const char* table :
         {"kl_stats_localization_events", "kl_stats_app_events", "kl_stats_user_events"})
        for (const auto& e : stats["latest"][table])
            stored.insert(e["event_UUID"].get<std::string>());
    // Without this the loop below would pass with nothing to compare.
    EXPECT_FALSE(m_SavedEvents.empty()) << "no round left analytics on disk";
    // Each event once seen in a local analytics file must have reached one of the three tables,
    // whichever run sent it.
    for (const std::string& id : m_SavedEvents) EXPECT_TRUE(stored.count(id)) << id;
}
