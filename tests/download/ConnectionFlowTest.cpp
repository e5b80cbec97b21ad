/*
 * Plays the start-up connection and download flow against a fake backend and reads the outcome
 * from the dialog, the progress panel and the main controls. A typical test prepares the answers,
 * calls Start(), steps frames until a dialog opens, compares its texts and presses a button to go
 * on. Held requests stay pending until the test completes or fails them, which lets it choose the
 * order in which answers arrive. Answers have to be in place before the Start() or button press
 * that sends the requests.
 */
#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "api/KelmoGenericDialog.h"

using downloadtest::Entry;
using testsupport::FakeBackend;
using testsupport::PressDialogButton;

namespace {

class ConnectionFlowTest : public downloadtest::DownloadFixture {
protected:
    struct Row {
        std::string header, body, ok;
        bool cancelShown;
        std::string cancel;  // checked when shown
    };
    // The ASSERT leaves only this helper, but it keeps the text checks from running with no dialog
    // open. The Cancel button is looked up even when hidden, and its label is compared only if the
    // button is really visible.
    void ExpectRow(const Row& row) {
        ASSERT_TRUE(Kelmo::API::KelmoGenericDialog::IsOpen());
        EXPECT_EQ(DialogText("Header"), row.header);
        EXPECT_EQ(DialogText("Body"), row.body);
        EXPECT_EQ(DialogText("OkButton/Label"), row.ok);
        EXPECT_EQ(e.FindObjectIncludingInactive("DialogPanel")
                      ->FindChild("CancelButton")
                      ->ActiveInHierarchy(),
                  row.cancelShown);
        if (row.cancelShown) {
            EXPECT_EQ(DialogText("CancelButton/Label"), row.cancel);
        }
    }
    void RunFrames(int n) {
        for (int i = 0; i < n; ++i) e.Step();
    }
    // A completed first download holds A@1; the backend lists A@2.
    void OfferAnOptionalUpdate() {
        // The stored database together with the flag makes this a later start, so going from
        // version 1 to 2 is offered as an optional update and not as a mandatory download.
        ASSERT_TRUE(
            engine::Files::WriteWhole(folder / "JsonContentDatabase.json",
                                      R"({"collection":[)" + Entry("A", "1", "a.png", 4) + "]}"));
        engine::StoredSettings::SetInt("FIRSTDOWNLOAD_API", 1);
        web.Healthy("[" + Entry("A", "2", "a.png", 4) + "]");
    }
    // A first start whose only file answers "not found": the mandatory
    // download's failure dialog is open.
    void FailTheFirstDownload() {
        web.Healthy("[" + Entry("A", "1", "a.png", 4) + "]");
        // Status 200 is not enough for success: the body "File not found" makes this a failed
        // download.
        web.files["https://cdn.test/a.png"] = {200, "File not found"};
        Start();
        RunFrames(5);
        ASSERT_TRUE(PressDialogButton("OkButton"));
        // Any open dialog ends this wait; the ExpectRow after it makes sure that it is the failure
        // and not the earlier question.
        EXPECT_TRUE(e.RunUntil([] { return Kelmo::API::KelmoGenericDialog::IsOpen(); }, 5));
        ExpectRow({"ERROR", "MANDATORY DOWNLOAD FAIL", "RIPROVA", false, ""});
    }
};

}  // namespace

TEST_F(ConnectionFlowTest, FirstStartWithoutNetworkOffersOnlyRetry) {
    // The answer comes after the first frame, as over a real network.
    web.api["applicationUpdateCheck"] = {0, "", false, true};
    Start();
    // at() throws if no request is waiting, so a flow that sent nothing fails here. Status 0 goes
    // with a request that never got an HTTP answer.
    web.Pending().at(0)->Fail("Could not resolve host", 0);
    e.Step();
    ExpectRow({"ERROR", "CONNECTION FAIL", "RIPROVA", false, ""});
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "CONNECTION FAIL!!"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "API CONNECTION FAIL!!!"));

    // Replaced before the press, because pressing starts the retry. This test stores no database,
    // so A is a mandatory first download, and the 4 bytes served match its announced size.
    web.Healthy("[" + Entry("A", "1", "a.png", 4) + "]");
    Serve("a.png", "abcd");
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_TRUE(log->Contains("RETRY!!!"));
    RunFrames(5);
    ExpectRow({"Warning", "MANDATORY DOWNLOAD REQUIRED", "OK", false, ""});

    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_TRUE(Shown("Progress"));
    EXPECT_TRUE(e.RunUntil([this] { return Shown("MainControls"); }, 5));
    EXPECT_FALSE(Shown("Progress"));
    EXPECT_TRUE(log->Contains("ALL DOWNLOAD DONE EVENT"));
    EXPECT_EQ(engine::Files::ReadAll(folder / "image/png/a.png").value_or(""), "abcd");
}

TEST_F(ConnectionFlowTest, AnOptionalUpdateCanBeDeclinedAndAFailureRetried) {
    OfferAnOptionalUpdate();
    // An empty 204 answer counts as a failed download, although its status is in the success
    // range.
    web.files["https://cdn.test/a.png"] = {204, ""};
    Start();
    RunFrames(5);
    ExpectRow({"INFO", "UPDATE REQUIRED", "OK", true, "RIFIUTA"});
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_TRUE(e.RunUntil([] { return Kelmo::API::KelmoGenericDialog::IsOpen(); }, 5));
    ExpectRow({"ERROR", "UPDATE FAIL", "RIPROVA", true, "RIFIUTA"});
    EXPECT_FALSE(Shown("MainControls"));
    // Only the file failed, so the API still counts as connected; that is what separates this
    // dialog from the connection failure below.
    EXPECT_TRUE(Kelmo::API::KelmoAPI::Connected());

    // A connection failure after the retry keeps the Cancel label it found.
    web.api["applicationUpdateCheck"] = {503, "", false, true};
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_TRUE(log->Contains("RETRY CONNECTION!!!"));
    EXPECT_TRUE(log->Contains("Retry Dowloads"));
    for (auto& r : web.Pending()) r->Complete(503, "");
    RunFrames(2);
    ExpectRow({"ERROR", "CONNECTION FAIL", "RIPROVA", true, "RIFIUTA"});
    // Cancelling after a failure shows the main controls, whereas declining the first question,
    // tested further down, does not.
    ASSERT_TRUE(PressDialogButton("CancelButton"));
    EXPECT_TRUE(log->Contains("USER CANCEL UPDATE"));
    EXPECT_TRUE(Shown("MainControls"));
}

TEST_F(ConnectionFlowTest, AMandatoryDownloadThatFailsOffersOnlyRetry) {
    FailTheFirstDownload();
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "UPLOAD FINISH WITH WARNING!!!"));
}

TEST_F(ConnectionFlowTest, ARetryThatFailsWhollyOffersTheDownloadOnceTheConnectionIsBack) {
    FailTheFirstDownload();
    // A fatal assertion inside the helper does not stop its caller, so a failed set-up has to be
    // caught here.
    ASSERT_FALSE(HasFatalFailure());

    // Offline at the retry: the update check and the content list both fail,
    // and the connection dialog is the one that shows.
    web.api["applicationUpdateCheck"].hold = true;
    web.api["dataGetContents"].hold = true;
    ASSERT_TRUE(PressDialogButton("OkButton"));
    // Both requests fail before the next frame, so two failures compete for one dialog. Cancel
    // stays hidden because the download is still mandatory.
    for (auto& r : web.Pending()) r->Fail("Could not resolve host", 0);
    RunFrames(5);
    ExpectRow({"ERROR", "CONNECTION FAIL", "RIPROVA", false, ""});

    // This also lifts the two holds, so the next retry is answered without the test completing
    // anything by hand.
    web.Healthy("[" + Entry("A", "1", "a.png", 4) + "]");
    Serve("a.png", "abcd");
    ASSERT_TRUE(PressDialogButton("OkButton"));
    ASSERT_TRUE(e.RunUntil([] { return Kelmo::API::KelmoGenericDialog::IsOpen(); }, 5));
    ExpectRow({"Warning", "MANDATORY DOWNLOAD REQUIRED", "OK", false, ""});
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_TRUE(e.RunUntil([this] { return Shown("MainControls"); }, 5));
    EXPECT_EQ(engine::Files::ReadAll(folder / "image/png/a.png").value_or(""), "abcd");
}

// A retry's update check fails first and its dialog shows; the content
// comparison, or the run it started, reports while that dialog is open and
// so cannot show its own. Once the connection is back the flow goes on to
// the download question.
struct LateReport {
    const char* what;
    bool confirmFirst;  // the question was answered before the check failed
};

// GoogleTest finds PrintTo through the parameter's namespace and uses it in failure messages in
// place of a dump of the bytes.
void PrintTo(const LateReport& c, std::ostream* os) {
    *os << c.what;
}

class LateReportTest : public ConnectionFlowTest,
                       public ::testing::WithParamInterface<LateReport> {};

// In "Question" the content comparison finishes behind the connection dialog. In "RunFailure" the
// question is answered first, the run starts, and its held file fails behind that dialog. Both
// cases must come back to the download question after the next retry.
TEST_P(LateReportTest, LeadsToTheQuestionOnceTheConnectionIsBack) {
    const LateReport& c = GetParam();
    FailTheFirstDownload();
    ASSERT_FALSE(HasFatalFailure());
    // The first failure has already logged "UPLOAD FINISH WITH WARNING!!!"; without this the wait
    // for that text would end at once.
    log->Clear();
    // Only the hold changes; the healthy body stays in place and is used below to complete the
    // check.
    web.api["applicationUpdateCheck"].hold = true;
    Hold("a.png", "");
    ASSERT_TRUE(PressDialogButton("OkButton"));
    if (c.confirmFirst) {
        ASSERT_TRUE(e.RunUntil([] { return Kelmo::API::KelmoGenericDialog::IsOpen(); }, 5));
        ExpectRow({"Warning", "MANDATORY DOWNLOAD REQUIRED", "OK", false, ""});
        ASSERT_TRUE(PressDialogButton("OkButton"));
        RunFrames(2);
    }
    // Fails the update check alone. The file request, if the run has started, must stay open so
    // that it can be released after the dialog shows.
    for (auto& r : web.Pending())
        if (r->Url().find("applicationUpdateCheck") != std::string::npos) r->Complete(503, "");
    RunFrames(2);
    ExpectRow({"ERROR", "CONNECTION FAIL", "RIPROVA", false, ""});
    EXPECT_FALSE(Shown("Progress")) << "a connection failure hides the progress panel";
    if (c.confirmFirst) {
        web.files["https://cdn.test/a.png"] = {200, "File not found"};
        ASSERT_TRUE(Release("a.png", "File not found"));
    }
    const char* reported = c.confirmFirst ? "UPLOAD FINISH WITH WARNING!!!" : "Check For UPDATE!!!";
    // Waits for the log line because the late report leaves no trace on screen while the other
    // dialog is open.
    ASSERT_TRUE(e.RunUntil([&] { return log->Contains(reported); }, 5));
    RunFrames(2);
    // The report has arrived, yet the connection dialog is unchanged: it was neither replaced nor
    // closed.
    ExpectRow({"ERROR", "CONNECTION FAIL", "RIPROVA", false, ""});

    // The connection comes back a frame after the press, as over a network.
    ASSERT_TRUE(PressDialogButton("OkButton"));
    // The hold is still on, so the retry's update check stays pending until the loop below
    // completes it.
    RunFrames(1);
    for (auto& r : web.Pending())
        if (r->Url().find("applicationUpdateCheck") != std::string::npos)
            r->Complete(200, web.api["applicationUpdateCheck"].body);
    ASSERT_TRUE(e.RunUntil([] { return Kelmo::API::KelmoGenericDialog::IsOpen(); }, 5));
    ExpectRow({"Warning", "MANDATORY DOWNLOAD REQUIRED", "OK", false, ""});
    Serve("a.png", "abcd");
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_TRUE(e.RunUntil([this] { return Shown("MainControls"); }, 5));
}

// The lambda turns what into the test name, so each value needs its own name made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Flow, LateReportTest,
                         ::testing::Values(LateReport{"Question", false},
                                           LateReport{"RunFailure", true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ConnectionFlowTest, NothingToDownloadReleasesTheMainControls) {
    ASSERT_TRUE(
        engine::Files::WriteWhole(folder / "JsonContentDatabase.json",
                                  R"({"collection":[)" + Entry("A", "1", "a.png", 4) + "]}"));
    // The backend lists the same id and version as the stored database, so the comparison finds
    // nothing to fetch and no question is due.
    web.Healthy("[" + Entry("A", "1", "a.png", 4) + "]");
    Start();
    EXPECT_TRUE(e.RunUntil([this] { return Shown("MainControls"); }, 5));
    EXPECT_FALSE(Kelmo::API::KelmoGenericDialog::IsOpen());
}

// The share received so far, rounded to a whole percent; with nothing
// announced (size 0) neither the label nor the bar is touched.
struct Progress {
    const char* what;
    uint32_t announced;
    std::string arrived;
    std::string label;  // empty: as the scene gave it
    float bar;          // below 0: as the scene gave it
};

void PrintTo(const Progress& c, std::ostream* os) {
    *os << c.what;
}

class ProgressTest : public ConnectionFlowTest, public ::testing::WithParamInterface<Progress> {};

// The announced size is the divisor: 2 of 4 bytes give 50% and a bar of 0.5; 2 of 3 give 66.7,
// shown as 67%, while the bar stays at the unrounded 0.6667.
TEST_P(ProgressTest, ShowsOnTheLabelAndTheBar) {
    const Progress& c = GetParam();
    web.Healthy("[" + Entry("A", "1", "a.png", c.announced) + "]");
    Hold("a.png", "");
    Start();
    engine::Object* progress = e.FindObjectIncludingInactive("Progress");
    auto* label = progress->FindChild("Label")->GetComponent<engine::Text>();
    auto* bar = progress->FindChild("Bar")->GetComponent<engine::Scrollbar>();
    // Copied and not referenced, because the label's text may change during the download.
    const std::string labelBefore = label->text;
    const float barBefore = bar->size;
    RunFrames(5);
    ASSERT_TRUE(PressDialogButton("OkButton"));
    RunFrames(2);
    // Adds bytes without completing the request, so the display rests at the partial share while
    // it is checked.
    web.Pending()[0]->Append(c.arrived);
    RunFrames(2);
    // An empty label or a negative bar in the table means unchanged, so the value read before the
    // download is expected instead.
    EXPECT_EQ(label->text, c.label.empty() ? labelBefore : c.label);
    EXPECT_NEAR(bar->size, c.bar < 0 ? barBefore : c.bar, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Flow, ProgressTest,
                         ::testing::Values(Progress{"Half", 4, "ab", "DOWNLOAD 50%", 0.5f},
                                           Progress{"Quarter", 4, "a", "DOWNLOAD 25%", 0.25f},
                                           Progress{"TwoThirdsRoundsUp", 3, "ab", "DOWNLOAD 67%",
                                                    2.0f / 3.0f},
                                           Progress{"NothingAnnounced", 0, "ab", "", -1.0f}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ConnectionFlowTest, DecliningAnOptionalUpdateOnlyClosesTheDialog) {
    OfferAnOptionalUpdate();
    // The file could be fetched, so the count of 0 at the end shows that declining sent no
    // request, not that one failed.
    Serve("a.png", "abcd");
    Start();
    RunFrames(5);
    ExpectRow({"INFO", "UPDATE REQUIRED", "OK", true, "RIFIUTA"});
    ASSERT_TRUE(PressDialogButton("CancelButton"));
    RunFrames(5);
    EXPECT_FALSE(Kelmo::API::KelmoGenericDialog::IsOpen());
    EXPECT_FALSE(Shown("MainControls")) << "declining the question activates no control";
    EXPECT_FALSE(Shown("Progress"));
    EXPECT_EQ(web.CountTo("a.png"), 0u);
}

TEST_F(ConnectionFlowTest, WithoutADownloadManagerTheConnectionFailureOffersCancel) {
    web.api["applicationUpdateCheck"] = {0, "", true};
    e.LoadSceneFromText("D", R"({"objects": [{"name": "Api", "components": [
        {"type": "Kelmo.API.KelmoAPIConnection"}, {"type": "Kelmo.API.KelmoAPI"},
        {"type": "ConnectionHelper", "fields": {"ComponentList": []}}]}, )" +
                                 testsupport::DialogObjects() + "]}");
    // self is static and may still hold a value from an earlier test's scene; this scene has no
    // manager, so it must be null before the first step. Cancel is then offered with the label
    // "scene cancel" and not "RIFIUTA".
    DownloadManager::self = nullptr;
    e.Step();
    e.Step();  // a request failed before it was sent answers a frame later
    ExpectRow({"ERROR", "CONNECTION FAIL", "RIPROVA", true, "scene cancel"});
}
