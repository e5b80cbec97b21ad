/*
 * Drives the download manager against a fake backend whose answers the tests can hold, release or
 * break. Start-up identifies the app, fetches the online list, compares it with the local
 * catalogue and announces whether anything is queued; ConfirmDownload then runs the queue and a
 * second event reports its success. The tests record both events and check the queue, the files,
 * the catalogue and the stored state. Tests of time limits let app time run ahead of the requests,
 * while file commits need real time because they end on another thread.
 */
#include <gtest/gtest.h>

#include "DownloadTestSupport.h"

using downloadtest::Entry;
using testsupport::FakeBackend;

namespace {

// Collects the manager's two events in vectors, so a test can check how often each came as well as
// its value. The events belong to the class DownloadManager rather than to an instance, so
// handlers must be removed by their tokens.
class DownloadManagerTest : public downloadtest::DownloadFixture {
protected:
    // Runs the start-up until the manager announces its queue.
    void CompareWith(const std::string& onlineList) {
        web.Healthy(onlineList);
        // Added before Start so that the announcement cannot be missed. The token of an earlier
        // call is overwritten here, so a test that calls this in a loop removes its handler after
        // each round; otherwise one announcement would be recorded twice.
        token = DownloadManager::onContentUpdate.Add(
            [this](bool required) { announced.push_back(required); });
        Start(false);
        // The wait ends at the first recorded announcement, so `announced` must be empty before a
        // further call. After 5 seconds it ends anyway, and the caller's checks show the missing
        // event.
        e.RunUntil([this] { return !announced.empty(); }, 5);
    }
    void TearDown() override {
        // Both handlers capture this fixture, so they have to go before it is destroyed.
        DownloadManager::onContentUpdate.Remove(token);
        DownloadManager::onContendDownload.Remove(doneToken);
        DownloadFixture::TearDown();
    }
    // Gives the queue in its own order as "UUID@version", for example "A@2", so one comparison
    // covers content, version and sequence.
    std::vector<std::string> QueueKeys() {
        std::vector<std::string> out;
        for (auto& c : Manager().Queue().collection) out.push_back(c.UUID + "@" + c.version);
        return out;
    }
    // To be called before the step that can end a run, either ConfirmDownload or, when start-up
    // itself is to fail, Start.
    void WatchRun() {
        doneToken =
            DownloadManager::onContendDownload.Add([this](bool ok) { finished.push_back(ok); });
    }
    std::vector<bool> announced, finished;
    int token = 0, doneToken = 0;
};

}  // namespace

// The online list is walked in order. An entry that is not held joins the queue, and an entry
// whose version is greater as text removes an earlier one with the same UUID. In the case "9 then
// 10" the text "10" sorts before "9", so nothing is removed and both sizes count, 1 + 2 = 3; in
// the reverse order 9 removes 10 and leaves 1.
TEST_F(DownloadManagerTest, QueuesWhatIsNotHeldComparingVersionsAsText) {
    struct Case {
        const char* what;
        std::string local;  // catalogue file, empty: none
        std::string online;
        std::vector<std::string> queue;
        uint64_t overall;
        // A log line that must appear; with nullptr the log is not looked at.
        const char* removed;
    };
    const std::string heldA1 =
        R"({"collection":[)" + Entry("A", "1", "a.png", 10) + R"(],"isDone":false})";
    // Two cases fix less obvious rules. Held means listed in the catalogue: no content file is
    // ever created here, yet A counts as held and only C is queued. The comparison also joins UUID
    // and version, so a held "A1" with version "2" and an online "A" with version "12" both give
    // "A12", and the online one is taken as held.
    const Case cases[] = {
        {"same as local", heldA1, "[" + Entry("A", "1", "a.png", 10) + "]", {}, 0, nullptr},
        {"no catalogue",
         "",
         "[" + Entry("A", "1", "a.png", 10) + "," + Entry("B", "1", "b.png", 5) + "]",
         {"A@1", "B@1"},
         15,
         nullptr},
        {"older then newer",
         "",
         "[" + Entry("A", "1", "a.png", 10) + "," + Entry("A", "2", "a.png", 7) + "]",
         {"A@2"},
         7,
         "REMOVE A VERSION :1 FROM QUEUE"},
        {"newer then older",
         "",
         "[" + Entry("A", "2", "a.png", 7) + "," + Entry("A", "1", "a.png", 10) + "]",
         {"A@2", "A@1"},
         17,
         nullptr},
        // Held or not, a newer entry takes an older one out of the queue:
        // version 1 would otherwise be fetched over the held version 2.
        {"older queued, newer held",
         R"({"collection":[)" + Entry("A", "2", "a.png", 7) + "]}",
         "[" + Entry("A", "1", "a.png", 10) + "," + Entry("A", "2", "a.png", 7) + "]",
         {},
         0,
         "REMOVE A VERSION :1 FROM QUEUE"},
        {"9 then 10",
         "",
         "[" + Entry("A", "9", "a.png", 1) + "," + Entry("A", "10", "a.png", 2) + "]",
         {"A@9", "A@10"},
         3,
         nullptr},
        {"10 then 9",
         "",
         "[" + Entry("A", "10", "a.png", 2) + "," + Entry("A", "9", "a.png", 1) + "]",
         {"A@9"},
         1,
         "REMOVE A VERSION :10 FROM QUEUE"},
        {"held but its file is gone",
         heldA1,
         "[" + Entry("A", "1", "a.png", 10) + "," + Entry("C", "3", "c.png", 4) + "]",
         {"C@3"},
         4,
         nullptr},
        {"joined UUID and version",
         R"({"collection":[)" + Entry("A1", "2", "x.png", 1) + "]}",
         "[" + Entry("A", "12", "y.png", 3) + "]",
         {},
         0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The catalogue of the previous case must not decide this one, and a case without local
        // text needs the file to be absent.
        std::filesystem::remove(folder / "JsonContentDatabase.json");
        if (!c.local.empty()) {
            ASSERT_TRUE(engine::Files::WriteWhole(folder / "JsonContentDatabase.json", c.local));
        }
        // CompareWith stops waiting once this vector has an element, so an old one would let the
        // checks run before the new comparison.
        announced.clear();
        log->Clear();
        CompareWith(c.online);
        ASSERT_EQ(announced.size(), 1u);
        // The event's value says whether there is anything to fetch.
        EXPECT_EQ(announced[0], !c.queue.empty());
        EXPECT_EQ(QueueKeys(), c.queue);
        EXPECT_EQ(Manager().overallSize, c.overall);
        if (c.removed) {
            EXPECT_TRUE(log->Contains(c.removed));
        }
        if (c.local.empty()) {
            EXPECT_TRUE(DownloadManager::DownloadMandatory());
        }
        DownloadManager::onContentUpdate.Remove(token);
    }
}

TEST_F(DownloadManagerTest, ACatalogueIsReadWithIsDoneSetAndDuplicatesKept) {
    // The file says isDone false and carries a member the app does not know. After reading, isDone
    // is true in memory, the extra member does no harm and both equal entries remain.
    ASSERT_TRUE(engine::Files::WriteWhole(folder / "JsonContentDatabase.json",
                                          R"({"collection":[)" + Entry("A", "1", "a.png", 1) + "," +
                                              Entry("A", "1", "a.png", 1) +
                                              R"(],"isDone":false,"other":3})"));
    // The state 1 survives because a catalogue is present; the test of a missing catalogue shows
    // it falling back to -1.
    engine::StoredSettings::SetInt("FIRSTDOWNLOAD_API", 1);
    CompareWith("[]");
    EXPECT_TRUE(Manager().allOfflineContents.isDone);
    EXPECT_EQ(Manager().allOfflineContents.collection.size(), 2u);
    EXPECT_EQ(DownloadManager::GetAppDownloadStatus(), 1);
    EXPECT_TRUE(log->Contains("FIRSTDOWNLOAD_API KEY PRESENT"));
}

TEST_F(DownloadManagerTest, ABrokenCatalogueIsKeptAsideAndReadingGoesOn) {
    // A cut file, and the two a power cut leaves of a file whose rename
    // reached the disk before its bytes: empty, or its length of zeros.
    const std::string damaged[] = {"{\"collection\": [tru", "", std::string(180, '\0')};
    for (const std::string& text : damaged) {
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 20)));
        // Copies kept in the previous round are removed, so that the count below can demand
        // exactly one.
        for (auto& f : std::filesystem::directory_iterator(folder))
            if (f.path().filename().string().rfind("JsonContentDatabase.json.bad-", 0) == 0)
                std::filesystem::remove(f.path());
        ASSERT_TRUE(engine::Files::WriteWhole(folder / "JsonContentDatabase.json", text));
        announced.clear();
        log->Clear();
        CompareWith("[" + Entry("A", "1", "a.png", 1) + "]");
        // A damaged catalogue counts as holding nothing, so the listed content is queued again.
        EXPECT_EQ(QueueKeys(), std::vector<std::string>{"A@1"});
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "cannot be read"));
        int kept = 0;
        for (auto& f : std::filesystem::directory_iterator(folder))
            if (f.path().filename().string().rfind("JsonContentDatabase.json.bad-", 0) == 0) {
                ++kept;
                // The copy must hold the damaged bytes unchanged. A copy that cannot be read
                // yields "?", which equals none of the three texts.
                EXPECT_EQ(engine::Files::ReadAll(f.path()).value_or("?"), text);
            }
        EXPECT_EQ(kept, 1);
        DownloadManager::onContentUpdate.Remove(token);
    }
}

TEST_F(DownloadManagerTest, AMissingCatalogueMakesTheFirstDownloadMandatoryAgain) {
    engine::StoredSettings::SetInt("FIRSTDOWNLOAD_API", 1);
    CompareWith("[]");
    // The default passed here is 0, so reading -1 proves that the value was really stored.
    EXPECT_EQ(engine::StoredSettings::GetInt("FIRSTDOWNLOAD_API", 0), -1);
}

// A catalogue that already lists everything while the state is still -1 is
// what a run leaves when it is killed between saving its last file and
// storing its success: with nothing left to fetch, no run would ever clear it.
TEST_F(DownloadManagerTest, ACompleteCatalogueEndsAFirstDownloadLeftMandatory) {
    struct Case {
        const char* what;
        std::string local;  // catalogue file, empty: none
        std::string online;
        // The expected state after the comparison: 1 for a finished first download, -1 for one
        // that is still mandatory.
        int state;
    };
    const std::string heldA1 = R"({"collection":[)" + Entry("A", "1", "a.png", 10) + "]}";
    // The state turns to 1 only if the backend lists something and all of it is held. An empty
    // list proves nothing about completeness, so it leaves -1 even when the catalogue has an
    // entry.
    const Case cases[] = {
        {"every listed content held", heldA1, "[" + Entry("A", "1", "a.png", 10) + "]", 1},
        {"one still to fetch", heldA1,
         "[" + Entry("A", "1", "a.png", 10) + "," + Entry("B", "1", "b.png", 5) + "]", -1},
        {"nothing listed, something held", heldA1, "[]", -1},
        {"nothing listed, nothing held", "", "[]", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder / "JsonContentDatabase.json");
        if (!c.local.empty()) {
            ASSERT_TRUE(engine::Files::WriteWhole(folder / "JsonContentDatabase.json", c.local));
        }
        // Each case has to start from the mandatory state, since the first one changes it to 1.
        engine::StoredSettings::SetInt("FIRSTDOWNLOAD_API", -1);
        announced.clear();
        CompareWith(c.online);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(DownloadManager::GetAppDownloadStatus(), c.state);
        // Checked in the settings as well as through the manager, because the next start relies on
        // the stored value.
        EXPECT_EQ(engine::StoredSettings::GetInt("FIRSTDOWNLOAD_API", 0), c.state);
        DownloadManager::onContentUpdate.Remove(token);
    }
}

TEST_F(DownloadManagerTest, RunsFourTransfersAtOnceAndSavesEachFileWhole) {
    std::string list = "[";
    for (int i = 1; i <= 6; ++i) {
        list += (i > 1 ? "," : "") +
                Entry("C" + std::to_string(i), "1", "f" + std::to_string(i) + ".bin", 3);
        // A held file keeps its request open until Release, which lets the test see how many run
        // together.
        Hold("f" + std::to_string(i) + ".bin", "");
    }
    CompareWith(list + "]");
    WatchRun();
    DownloadManager::ConfirmDownload();
    EXPECT_EQ(web.Pending().size(), 4u) << "four start in the confirming frame";
    e.Step();
    EXPECT_EQ(web.Pending().size(), 4u);
    ASSERT_TRUE(Release("f1.bin", "one"));
    e.Step();
    e.Step();
    // CountTo counts requests made so far, not those still open: the first four plus the one that
    // took the place of f1.
    EXPECT_EQ(web.CountTo(".bin"), 5u);
    // Only five of the six files have been requested by now, so f6 may miss this round. The frames
    // that follow let it start, and the second round releases whatever was still open; the results
    // are not checked for that reason.
    for (int i = 2; i <= 6; ++i)
        Release("f" + std::to_string(i) + ".bin", "#" + std::to_string(i) + "#");
    e.RunUntil([this] { return !finished.empty(); }, 5);
    for (int i = 2; i <= 6; ++i)
        Release("f" + std::to_string(i) + ".bin", "#" + std::to_string(i) + "#");
    e.RunUntil([this] { return !finished.empty(); }, 5);
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_TRUE(log->Contains("UPDATE PROCESS DONE!!!"));
    EXPECT_EQ(engine::Files::ReadAll(folder / "image/png/f1.bin").value_or(""), "one");
    EXPECT_EQ(engine::Files::ReadAll(folder / "image/png/f6.bin").value_or(""), "#6#");
    EXPECT_EQ(engine::StoredSettings::GetInt("FIRSTDOWNLOAD_API", 0), 1);
    EXPECT_FALSE(DownloadManager::DownloadMandatory());
    const std::string catalogue = Catalogue();
    // Entries are written in the order in which the files were saved, so the expected beginning
    // stops at the C and leaves the number open.
    EXPECT_EQ(catalogue.rfind("{\n    \"collection\": [\n        {\n            \"UUID\": \"C", 0),
              0u)
        << catalogue;
    // The line break directly after the number, without a comma, shows that size is the last
    // member of an entry.
    EXPECT_NE(catalogue.find("\"size\": 3\n"), std::string::npos);
    EXPECT_NE(catalogue.find("\"isDone\": false\n}"), std::string::npos);
}

// Three kinds of failure lead to the same end: five requests, no file, no catalogue entry and a
// run reported as failed, while the good file is still stored.
TEST_F(DownloadManagerTest, AFileThatKeepsFailingIsRetriedUpToItsBound) {
    struct Case {
        const char* what;
        FakeBackend::Reply reply;
    };
    const Case cases[] = {
        {"not found body", {200, "<h1>404 Not Found</h1>"}},
        {"204", {204, "x"}},
        {"network error", {0, "", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        announced.clear();
        finished.clear();
        // The request record is emptied so that the count of five covers this round alone.
        web.seen.clear();
        web.files["https://cdn.test/bad.png"] = c.reply;
        Serve("good.png", "fine");
        CompareWith("[" + Entry("B", "1", "bad.png", 4) + "," + Entry("G", "1", "good.png", 4) +
                    "]");
        WatchRun();
        DownloadManager::ConfirmDownload();
        e.RunUntil([this] { return !finished.empty(); }, 5);
        EXPECT_EQ(finished, std::vector<bool>{false});
        EXPECT_EQ(web.CountTo("bad.png"), 5u);
        EXPECT_TRUE(
            log->Contains(engine::LogLevel::Warning, "WARNING POSSIBLE BROKEN DOWNLOAD!!!"));
        EXPECT_FALSE(engine::Files::Exists(folder / "image/png/bad.png"));
        EXPECT_EQ(engine::Files::ReadAll(folder / "image/png/good.png").value_or(""), "fine");
        EXPECT_EQ(Catalogue().find("bad.png"), std::string::npos);
        EXPECT_TRUE(DownloadManager::DownloadMandatory());
        DownloadManager::onContentUpdate.Remove(token);
        DownloadManager::onContendDownload.Remove(doneToken);
    }
}

// A usable answer whose file cannot take its place (a folder stands there):
// not listed, not fetched again, nothing left beside it, and the run ends
// with warnings instead of reporting the content as stored.
TEST_F(DownloadManagerTest, AFileThatCannotBeStoredIsNeitherListedNorRetried) {
    // A folder that is not empty stands where the file should go, so the finished file cannot be
    // moved there.
    std::filesystem::create_directories(folder / "image/png/blocked.png/inside");
    Serve("blocked.png", "data");
    Serve("good.png", "fine");
    CompareWith("[" + Entry("B", "1", "blocked.png", 4) + "," + Entry("G", "1", "good.png", 4) +
                "]");
    WatchRun();
    DownloadManager::ConfirmDownload();
    // Both commits end on the committer's thread; then only the stall rule
    // is left to end the run.
    ASSERT_TRUE(e.RunUntil(
        [this] {
            // Waits for both outcomes, the good file listed and the error that names the blocked
            // one, so no commit is still under way when app time starts to run ahead.
            return Catalogue().find("good.png") != std::string::npos &&
                   log->Contains(engine::LogLevel::Error, "blocked.png");
        },
        5));
    e.SetRunAheadOfRequests(true);
    // Nothing may end the run within 19 seconds, and 3 more take it past the limit of 20. The two
    // waits together pin the limit from both sides.
    EXPECT_FALSE(e.RunUntil([this] { return !finished.empty(); }, 19));
    EXPECT_TRUE(e.RunUntil([this] { return !finished.empty(); }, 3));
    EXPECT_EQ(finished, std::vector<bool>{false});
    // The answer itself was usable, so it is not asked for again; only unusable answers and failed
    // transfers are retried.
    EXPECT_EQ(web.CountTo("blocked.png"), 1u);
    EXPECT_EQ(Catalogue().find("blocked.png"), std::string::npos);
    std::vector<std::string> left;
    for (auto& f : std::filesystem::directory_iterator(folder / "image/png"))
        left.push_back(f.path().filename().string());
    std::sort(left.begin(), left.end());
    // The entry blocked.png is the folder made at the start. A temporary file left beside it would
    // appear as a third name.
    EXPECT_EQ(left, (std::vector<std::string>{"blocked.png", "good.png"}));
    EXPECT_TRUE(DownloadManager::DownloadMandatory());
}

TEST_F(DownloadManagerTest, AnUnusableAnswerLogsWhyItWasRefused) {
    struct Case {
        FakeBackend::Reply reply;
        const char* why;
    };
    // The reasons are joined by commas, so a 503 without a body names both the status and the
    // empty body. A status of 200 is no reason and is not mentioned, and the text is found in any
    // letter case.
    const Case cases[] = {
        {{204, ""}, "UNUSABLE ANSWER FOR bad.png: status 204, an empty body"},
        {{503, ""}, "UNUSABLE ANSWER FOR bad.png: status 503, an empty body"},
        {{200, ""}, "UNUSABLE ANSWER FOR bad.png: an empty body"},
        {{200, "File Not Found"}, "UNUSABLE ANSWER FOR bad.png: a body that says \"not found\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        announced.clear();
        finished.clear();
        log->Clear();
        web.files["https://cdn.test/bad.png"] = c.reply;
        CompareWith("[" + Entry("B", "1", "bad.png", 4) + "]");
        WatchRun();
        DownloadManager::ConfirmDownload();
        e.RunUntil([this] { return !finished.empty(); }, 5);
        EXPECT_EQ(finished, std::vector<bool>{false});
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.why));
        DownloadManager::onContentUpdate.Remove(token);
        DownloadManager::onContendDownload.Remove(doneToken);
    }
}

TEST_F(DownloadManagerTest, AContentServerThatNeverSendsEndsTheRunByTheStallRule) {
    // The request opens but receives no byte, so the time without data counts from the
    // confirmation.
    Hold("slow.png", "");
    CompareWith("[" + Entry("S", "1", "slow.png", 100) + "]");
    WatchRun();
    e.SetRunAheadOfRequests(true);
    DownloadManager::ConfirmDownload();
    // The run must outlast 19 seconds and end within the next 3, which places the limit near 20.
    EXPECT_FALSE(e.RunUntil([this] { return !finished.empty(); }, 19));
    EXPECT_TRUE(e.RunUntil([this] { return !finished.empty(); }, 3));
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_TRUE(web.Pending().empty()) << "the run's requests are aborted";
    // Aborted requests say nothing themselves: the run must say why it ended.
    const long stalled = log->IndexOf("DOWNLOAD STALLED");
    // A negative index means that the line was not found, so it is checked before the cast to an
    // unsigned index.
    ASSERT_GE(stalled, 0);
    EXPECT_NE(log->Lines()[static_cast<size_t>(stalled)].text.find("slow.png"), std::string::npos);
}

// Stalls that each stay under 20 seconds do not add up: only time without
// any byte since the last one counts.
TEST_F(DownloadManagerTest, ADownloadThatPausesButGoesOnIsNotTakenForAStall) {
    Hold("slow.png", "");
    CompareWith("[" + Entry("S", "1", "slow.png", 4) + "]");
    WatchRun();
    e.SetRunAheadOfRequests(true);
    DownloadManager::ConfirmDownload();
    // Each lap lets 15 seconds pass and then sends one byte. By the second lap 30 seconds have
    // gone by, so a limit counted from the start of the download would already have ended the run.
    for (const char* piece : {"a", "b", "c"}) {
        EXPECT_FALSE(e.RunUntil([this] { return !finished.empty(); }, 15)) << piece;
        // The same single request must still be open: a pause neither aborts the transfer nor
        // starts a second one.
        ASSERT_EQ(web.Pending().size(), 1u);
        web.Pending()[0]->Append(piece);
    }
    EXPECT_FALSE(e.RunUntil([this] { return !finished.empty(); }, 15));
    // The file's commit runs on the committer's thread, in real time.
    e.SetRunAheadOfRequests(false);
    // The release adds the last byte to the three already sent, so the stored file reads "abcd"
    // and matches the announced size of 4.
    ASSERT_TRUE(Release("slow.png", "d"));
    EXPECT_TRUE(e.RunUntil([this] { return !finished.empty(); }, 5));
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(engine::Files::ReadAll(folder / "image/png/slow.png").value_or(""), "abcd");
}

// After a run with warnings, a retry waits for the backend's new list and
// counts only its own queue: what was saved is not fetched again, and the
// progress reads against the new sizes alone.
TEST_F(DownloadManagerTest, ARetryComparesTheNewListAndCountsOnlyItsOwnQueue) {
    Serve("a.png", "aaaa");
    // The body says "not found", so b.png uses up its attempts and fails, while a.png is saved and
    // listed.
    Serve("b.png", "File not found");
    CompareWith("[" + Entry("A", "1", "a.png", 10) + "," + Entry("B", "1", "b.png", 5) + "]");
    ASSERT_EQ(Manager().overallSize, 15u);
    WatchRun();
    DownloadManager::ConfirmDownload();
    ASSERT_TRUE(e.RunUntil([this] { return !finished.empty(); }, 5));
    ASSERT_EQ(finished, std::vector<bool>{false});

    const std::string newList =
        "[" + Entry("A", "1", "a.png", 10) + "," + Entry("B", "2", "b.png", 7) + "]";
    // The new list is held back to open a gap in which a manager that compared too early, against
    // the old list, would give itself away.
    web.api["dataGetContents"].hold = true;
    announced.clear();
    DownloadManager::Retry();
    e.RunFrames(5);
    EXPECT_TRUE(announced.empty()) << "compared before the new list came";
    bool answered = false;
    // Other requests may be open as well, so the one for the content list is picked by its address
    // and answered by hand.
    for (auto& r : web.Pending())
        if (r->Url().find("dataGetContents") != std::string::npos) {
            r->Complete(200, FakeBackend::Ok(newList));
            answered = true;
        }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(e.RunUntil([this] { return !announced.empty(); }, 5));
    EXPECT_EQ(announced, std::vector<bool>{true});
    // A is in the catalogue and drops out, and the failed B@1 does not return from the old run.
    // The total is therefore 7, not 15 + 7 = 22.
    EXPECT_EQ(QueueKeys(), std::vector<std::string>{"B@2"});
    EXPECT_EQ(Manager().overallSize, 7u);
}

TEST_F(DownloadManagerTest, PathsFromTheBackendMayNotLeaveTheDataFolder) {
    struct Case {
        const char* mime;
        const char* name;
        const char* offending;
    };
    // The rows cover climbing out of the folder, an absolute path, names that are no file name, a
    // control character and the app's own names. The folder "." is refused because the file would
    // land on the catalogue itself, and for JsonAnalytics.json/x the first folder is enough to
    // refuse it.
    const Case cases[] = {
        {"../../etc", "x.png", "../../etc"},
        {"/tmp", "x.png", "/tmp"},
        {"image/png", "..", ".."},
        {"image/png", "", "\"\""},
        {"image/\npng", "x.png", "image/\npng"},
        {".", "JsonContentDatabase.json", "\".\""},
        // Folders named as what the app keeps in the data folder itself.
        {"JsonContentDatabase.json", "x.png", "JsonContentDatabase.json"},
        {"JsonAnalytics.json/x", "x.png", "JsonAnalytics.json/x"},
        {"TrackingDatasets", "markers.dat", "TrackingDatasets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime);
        announced.clear();
        finished.clear();
        log->Clear();
        std::filesystem::remove(folder / "JsonContentDatabase.json");
        // Built as a JSON object because the Entry helper takes no mime type here and because the
        // line break in one of the values must be escaped.
        nlohmann::json entry = {{"UUID", "P"},
                                {"path", std::string("https://cdn.test/") + c.name},
                                {"version", "1"},
                                {"mime_type", c.mime},
                                {"size", 2}};
        // The file is available on the server, so a count of zero requests can only come from the
        // refusal.
        Serve(c.name, "xx");
        CompareWith("[" + entry.dump() + "]");
        WatchRun();
        DownloadManager::ConfirmDownload();
        e.RunUntil([this] { return !finished.empty(); }, 5);
        EXPECT_EQ(finished, std::vector<bool>{false});
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "REFUSED CONTENT P VERSION :1"));
        // For the row without a file name the address is just the host, so any request to that
        // host is counted instead.
        EXPECT_EQ(web.CountTo(c.name[0] ? c.name : "cdn.test/"), 0u) << "nothing is fetched";
        // Neither name may exist as a file afterwards: a run that stored nothing writes no
        // catalogue, and the refused folder names are not created as files.
        EXPECT_FALSE(engine::Files::Exists(folder / "JsonContentDatabase.json"));
        EXPECT_FALSE(engine::Files::Exists(folder / "JsonAnalytics.json"));
        DownloadManager::onContentUpdate.Remove(token);
        DownloadManager::onContendDownload.Remove(doneToken);
    }
}

TEST_F(DownloadManagerTest, AFailedIdentificationEndsTheProcessForTheFlowToRetry) {
    web.Healthy("[]");
    // Set after Healthy, which supplies the good answers for the other calls. The HTTP status is
    // 200, so the failure has to be read from the success member of the body.
    web.api["dataGetAppUUID"] = {200,
                                 R"({"result":null,"success":false,"error":"unknown bundle"})"};
    // This must come before Start, because the process already ends during identification and no
    // confirmation is involved.
    WatchRun();
    Start(false);
    e.RunUntil([this] { return !finished.empty(); }, 5);
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "dataGetAppUUID failed: unknown bundle"));

    web.api["dataGetAppUUID"] = {200, FakeBackend::Uuid("app-1")};
    // Added only for the retry, so an announcement recorded here cannot come from the failed first
    // process.
    token = DownloadManager::onContentUpdate.Add(
        [this](bool required) { announced.push_back(required); });
    DownloadManager::Retry();
    EXPECT_TRUE(e.RunUntil([this] { return !announced.empty(); }, 5));
    // The configuration identifier shows that the retry went through identification again.
    EXPECT_EQ(Manager().Configuration_UUID.UUID, "cfg-1");
}

// The record of an identification answer may carry members the app does not
// know, in any order, and the result may come as a JSON string or as the
// array itself (the parameter: as a string).
class IdentificationAnswerTest : public DownloadManagerTest,
                                 public ::testing::WithParamInterface<bool> {};

// The records place UUID after an array, before nested values, after another text or alone, so the
// reader must find it by name and skip the rest.
TEST_P(IdentificationAnswerTest, IdentifiersAreReadWhateverElseTheirRecordCarries) {
    struct Case {
        const char* function;
        const char* record;
    } cases[] = {
        {"dataGetOsUUID", R"({"tags":["a","b"],"UUID":"os-7"})"},
        {"dataGetAppUUID", R"({"UUID":"app-7","meta":{"seen":[1,[2]]}})"},
        {"dataGetUserUUID", R"({"name":"[default]","UUID":"user-7"})"},
        {"dataGetConfigUUID", R"({"UUID":"cfg-7"})"},
    };
    web.Healthy("[]");
    for (const Case& c : cases) {
        const std::string array = std::string("[") + c.record + "]";
        // Dumping the text as a JSON value gives a quoted string with the array inside; otherwise
        // the array goes into the answer as it is.
        web.api[c.function] = {200,
                               FakeBackend::Ok(GetParam() ? nlohmann::json(array).dump() : array)};
    }
    token = DownloadManager::onContentUpdate.Add(
        [this](bool required) { announced.push_back(required); });
    Start(false);
    EXPECT_TRUE(e.RunUntil([this] { return !announced.empty(); }, 5));
    EXPECT_EQ(Manager().Os_UUID.UUID, "os-7");
    EXPECT_EQ(Manager().App_UUID.UUID, "app-7");
    EXPECT_EQ(Manager().User_UUID.UUID, "user-7");
    EXPECT_EQ(Manager().Configuration_UUID.UUID, "cfg-7");
    EXPECT_FALSE(log->Contains(engine::LogLevel::Error, "failed"));
}

INSTANTIATE_TEST_SUITE_P(ResultForms, IdentificationAnswerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AsString" : "AsArray"; });

// The application call fails at once and ends the first process while its user call is still open.
// The retry then sends a second user call, and the answer to the first must not touch the new
// process.
TEST_F(DownloadManagerTest, ALateFailureOfAnEndedProcessDoesNotEndTheRetriedOne) {
    web.Healthy("[]");
    web.api["dataGetAppUUID"] = {200,
                                 R"({"result":null,"success":false,"error":"unknown bundle"})"};
    web.api["dataGetUserUUID"].hold = true;
    WatchRun();
    Start(false);
    e.RunUntil([this] { return !finished.empty(); }, 5);
    ASSERT_EQ(finished, std::vector<bool>{false});
    // The old request is kept now, since after the retry the open ones include that of the second
    // process.
    const auto late = web.Pending();
    ASSERT_EQ(late.size(), 1u) << "the first process's user request is still out";

    web.api["dataGetAppUUID"] = {200, FakeBackend::Uuid("app-1")};
    token = DownloadManager::onContentUpdate.Add(
        [this](bool required) { announced.push_back(required); });
    DownloadManager::Retry();
    // The late failure is only meaningful once the second process has its own user call out, which
    // a count of 2 shows.
    ASSERT_TRUE(e.RunUntil([this] { return web.CountTo("dataGetUserUUID") == 2; }, 5));
    late[0]->Complete(503, "busy");
    e.Step();
    // The user call is still held for the second process too, so its request has to be answered by
    // hand.
    for (auto& request : web.Pending()) request->Complete(200, FakeBackend::Uuid("user-1"));
    EXPECT_TRUE(e.RunUntil([this] { return !announced.empty(); }, 5));
    // The single false is from the first process; a second one would mean that the late 503 had
    // ended the retried process as well.
    EXPECT_EQ(finished, std::vector<bool>{false}) << "the retried process did not fail";
    EXPECT_EQ(Manager().User_UUID.UUID, "user-1");
    // Logged as a warning, because the failure no longer affects a running process.
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning,
                              "dataGetUserUUID failed after its update process ended"));
}

TEST_F(DownloadManagerTest, LeftSizeHoldsAtZeroWhenMoreArrivesThanAnnounced) {
    Hold("big.png", "");
    CompareWith("[" + Entry("B", "1", "big.png", 2) + "]");
    DownloadManager::ConfirmDownload();
    e.Step();
    // Ten bytes arrive where 2 were announced. An unsigned 2 - 10 would wrap round to a huge
    // number, so leftSize has to stop at 0.
    web.Pending()[0]->Append("0123456789");
    e.Step();
    EXPECT_EQ(Manager().leftSize, 0u);
    // The time without data starts again with arriving bytes, so it reads zero in the frame that
    // takes them in.
    EXPECT_EQ(Manager().timeOut, 0.0f);
}

TEST_F(DownloadManagerTest, RetryAndConfirmWithoutAManagerAreDroppedWithTheReason) {
    struct Case {
        const char* line;
        // Both functions are static and take no arguments, so a plain function pointer can hold
        // either.
        void (*call)();
    } cases[] = {
        {"DownloadManager.Retry dropped: no download manager has started", &DownloadManager::Retry},
        {"DownloadManager.ConfirmDownload dropped: no download manager has started",
         &DownloadManager::ConfirmDownload},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Puts the class in the state it has before any manager has started. The call must then
        // log its reason and return without touching a manager.
        DownloadManager::self = nullptr;
        c.call();
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.line));
    }
}
