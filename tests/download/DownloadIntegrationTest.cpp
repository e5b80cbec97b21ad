// The download flow against the reference backend over loopback: a real
// web client, real sockets, the service's fault modes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "IntegrationFixture.h"
#include "api/KelmoAPI.h"
#include "api/KelmoGenericDialog.h"
#include "download/DownloadManager.h"
#include "engine/ui/UI.h"
#include "engine/web/WebClient.h"
#include "support/DialogScene.h"
#include "support/EndedProcess.h"

using integration::Published;
namespace fs = std::filesystem;

namespace {

// ExpectRow compares the `cancel` label only when cancelShown is set, so rows without that button
// leave it empty.
struct DialogRow {
    std::string header, body, ok;
    bool cancelShown = false;
    std::string cancel;  // checked when shown
};

// These rows belong to an install whose first download is still mandatory, so they offer no
// Cancel. The optional update in the restart test expects one.
const DialogRow kMandatoryQuestion{"Warning", "MANDATORY DOWNLOAD REQUIRED", "OK", false, ""};
const DialogRow kMandatoryFailure{"ERROR", "MANDATORY DOWNLOAD FAIL", "RIPROVA", false, ""};
const DialogRow kConnectionFailure{"ERROR", "CONNECTION FAIL", "RIPROVA", false, ""};

// Shared steps for tests that drive the whole app. A test seeds the content, starts the service
// and then calls Launch, because the update check already runs in Launch's first frame. After that
// it answers dialogs and compares the data folder, the catalogue, the log and the service's
// request count with what should have happened.
class DownloadIntegrationTest : public integration::ServiceFixture {
protected:
    // Starts the app as a fresh process would: a new engine, the scene, the
    // first frame (update check and the manager's start).
    void Launch() {
        // The old engine is destroyed before the new one is built. Assigning the new one directly
        // would construct it while the old one still lives.
        app.reset();
        app = std::make_unique<engine::Engine>();
        // The objects find each other by name, so renaming one here means changing the fields of
        // ConnectionHelper too. MainControls starts inactive, which lets the tests take its
        // activation as the end of the flow. The literal ends in a comma because the dialog's
        // objects follow it.
        app->LoadSceneFromText("Integration", R"({"objects": [
            {"name": "Api", "components": [{"type": "Kelmo.API.KelmoAPIConnection"}, {"type": "Kelmo.API.KelmoAPI"}]},
            {"name": "Manager", "components": [{"type": "DownloadManager"}]},
            {"name": "Flow", "components": [{"type": "EventListener"}, {"type": "ConnectionHelper", "fields": {
                "progressPanel": "Progress", "ComponentList": ["MainControls"], "manager": "Manager",
                "label": "Progress/Label"}}]},
            {"name": "Progress", "active": false, "children": [{"name": "Label", "components": [{"type": "UI.Text"}]}]},
            {"name": "MainControls", "active": false}, )" +
                                                  testsupport::DialogObjects() + "]}");
        app->Step();
    }

    bool Until(const std::function<bool()>& condition, double seconds = 60) {
        return app->RunUntil(condition, seconds);
    }
    bool DialogOpen() { return Kelmo::API::KelmoGenericDialog::IsOpen(); }
    // The lookup must include inactive objects, as the controls start hidden; an object that is
    // not found counts as not shown.
    bool MainControlsShown() {
        auto* o = app->FindObjectIncludingInactive("MainControls");
        return o && o->ActiveInHierarchy();
    }
    // Each step of the chain is dereferenced, so the child path must exist and end at an object
    // with a Text, as "OkButton/Label" does.
    std::string DialogText(const std::string& child) {
        return app->FindObjectIncludingInactive("DialogPanel")
            ->FindChild(child)
            ->GetComponent<engine::Text>()
            ->text;
    }
    // A failed ASSERT here or in the helpers below leaves only that helper, and the calling test
    // goes on. The first reported failure is therefore the one to read.
    void ExpectRow(const DialogRow& row) {
        ASSERT_TRUE(DialogOpen());
        EXPECT_EQ(DialogText("Header"), row.header);
        EXPECT_EQ(DialogText("Body"), row.body);
        EXPECT_EQ(DialogText("OkButton/Label"), row.ok);
        EXPECT_EQ(app->FindObjectIncludingInactive("DialogPanel")
                      ->FindChild("CancelButton")
                      ->ActiveInHierarchy(),
                  row.cancelShown);
        if (row.cancelShown) {
            EXPECT_EQ(DialogText("CancelButton/Label"), row.cancel);
        }
    }
    // Waits for the dialog, checks its row and presses OK.
    void AnswerOk(const DialogRow& row, double seconds = 60) {
        ASSERT_TRUE(Until([this] { return DialogOpen(); }, seconds)) << row.body;
        ExpectRow(row);
        ASSERT_TRUE(testsupport::PressDialogButton("OkButton"));
    }
    // Confirms the mandatory download and waits for the flow to end.
    void DownloadEverything() {
        // The wait for the controls may start only after the question is answered, since the
        // download does not begin without that confirmation.
        AnswerOk(kMandatoryQuestion);
        ASSERT_TRUE(Until([this] { return MainControlsShown(); }));
        EXPECT_FALSE(DialogOpen());
    }
    // Files lie under mime/fileName beside the catalogue. The list is sorted and complete, so a
    // leftover temporary file fails the comparison just as a missing file does.
    std::vector<std::string> ExpectedFiles(const std::vector<Published>& held) {
        std::vector<std::string> out{"JsonContentDatabase.json"};
        for (const auto& p : held) out.push_back((fs::path(p.mime) / p.fileName).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The ordered type keeps the members in file order, which ExpectCatalogue checks. A missing
    // file gives null and broken text gives a discarded value, since exceptions are turned off;
    // neither is an object, so the caller's is_object check stops on both.
    nlohmann::ordered_json Catalogue() {
        auto text = engine::Files::ReadAll(DataFolder() / "JsonContentDatabase.json");
        if (!text) return {};
        return nlohmann::ordered_json::parse(*text, nullptr, false);
    }
    // The catalogue lists exactly `held` (in any order: files are saved as
    // they complete), each entry in the layout the app reads back.
    void ExpectCatalogue(const std::vector<Published>& held) {
        const std::string text =
            engine::Files::ReadAll(DataFolder() / "JsonContentDatabase.json").value_or("");
        // A line break and four spaces before the first member show that the file was written
        // indented; compact output would not contain them.
        EXPECT_NE(text.find("\n    \"collection\""), std::string::npos) << "not indented:\n"
                                                                        << text;
        auto catalogue = Catalogue();
        ASSERT_TRUE(catalogue.is_object()) << text;
        std::vector<std::string> top;
        for (auto& [key, value] : catalogue.items()) top.push_back(key);
        EXPECT_EQ(top, (std::vector<std::string>{"collection", "isDone"}));
        EXPECT_EQ(catalogue["isDone"], false);
        std::vector<std::string> listed, expected;
        for (auto& entry : catalogue["collection"]) {
            std::vector<std::string> keys;
            for (auto& [key, value] : entry.items()) keys.push_back(key);
            EXPECT_EQ(keys,
                      (std::vector<std::string>{"UUID", "path", "version", "mime_type", "size"}));
            // A size stored as text, as a fraction or as a negative number fails here, before the
            // entries are compared as a whole.
            EXPECT_TRUE(entry["size"].is_number_unsigned());
            // Dumping an entry to one string lets the lists be sorted and compared, and a failure
            // prints the entry that differs.
            listed.push_back(entry.dump());
        }
        // The members must be set in the same order as in the file, because dump writes them in
        // insertion order and the comparison is on text.
        for (const auto& p : held) {
            nlohmann::ordered_json entry;
            entry["UUID"] = p.uuid;
            entry["path"] = service.Url() + p.Path();
            entry["version"] = p.version;
            entry["mime_type"] = p.mime;
            entry["size"] = p.bytes.size();
            expected.push_back(entry.dump());
        }
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
    }
    // Counts matching lines, not occurrences: a line that holds the text twice counts once.
    size_t LogCount(const std::string& text) {
        size_t n = 0;
        for (const auto& line : log->Lines())
            if (line.text.find(text) != std::string::npos) ++n;
        return n;
    }
};

}  // namespace

// Three launches share one data folder and one service, so the count of content requests runs on:
// 3 after the install, still 3 after the restart, 4 after the update.
TEST_F(DownloadIntegrationTest, FreshInstallRestartAndANewContentVersion) {
    Seed({{"clip.mp4", integration::Bytes(700 * 1024, 1)},
          {"notes.txt", "kitchen notes\n"},
          {"poster.png", integration::Bytes(48 * 1024, 2)}});
    ASSERT_TRUE(StartService());

    Launch();
    DownloadEverything();
    EXPECT_TRUE(log->Contains("UPDATE PROCESS DONE!!!"));
    for (const auto& p : published) EXPECT_TRUE(Holds(p));
    EXPECT_EQ(DataFiles(), ExpectedFiles(published));
    ExpectCatalogue(published);
    EXPECT_EQ(Seen("content"), 3);

    // A run that ended in the middle of a download left its partial file.
    const Published& clip = Named("clip.mp4");
    // The partial file sits beside the finished clip.mp4 under its name plus ".tmp-", a process id
    // and "-0". The exact folder listing after the second launch proves that it was removed.
    const fs::path partial =
        DataFolder() / clip.mime /
        (clip.fileName + ".tmp-" + std::to_string(testsupport::EndedProcess()) + "-0");
    ASSERT_TRUE(engine::Files::WriteWhole(partial, "partial bytes"));

    // A restart reads the stored state again, fetches nothing and clears
    // what the ended run left behind.
    ASSERT_TRUE(engine::StoredSettings::Open(root / "settings"));
    // Reading 1 after the settings were opened again shows that the finished first download
    // reached the disk. An install that still has to download holds -1.
    EXPECT_EQ(engine::StoredSettings::GetInt(Kelmo::API::KelmoAPI::FirstDownload), 1);
    Launch();
    ASSERT_TRUE(Until([this] { return MainControlsShown(); }));
    EXPECT_FALSE(DialogOpen());
    EXPECT_TRUE(log->Contains("First download done succesfully"));
    EXPECT_EQ(Seen("content"), 3);
    EXPECT_EQ(DataFiles(), ExpectedFiles(published));

    // A new version of one content: only that file, as an optional update.
    const Published& notes = Named("notes.txt");
    const Published next = PublishNewVersion(notes, "kitchen notes, second edition\n");
    // The same name means that the new version replaces the old file. The folder listing therefore
    // stays that of three files, while the catalogue grows to four entries.
    ASSERT_EQ(next.fileName, notes.fileName);
    ASSERT_NE(next.version, notes.version);
    Launch();
    // With the first download behind it, the app treats new content as optional, hence the INFO
    // header and the Cancel button.
    AnswerOk({"INFO", "UPDATE REQUIRED", "OK", true, "RIFIUTA"});
    ASSERT_TRUE(Until([this] { return MainControlsShown(); }));
    // One request more than before: the other two files are in the catalogue and are not fetched
    // again.
    EXPECT_EQ(Seen("content"), 4);
    EXPECT_TRUE(Holds(next));
    EXPECT_TRUE(Holds(Named("clip.mp4")));
    EXPECT_TRUE(Holds(Named("poster.png")));
    EXPECT_EQ(DataFiles(), ExpectedFiles(published));
    // The older version stays listed beside the new one.
    auto held = published;
    held.push_back(next);
    ExpectCatalogue(held);
}

// ---------------------------------------------------------------- file faults

struct FileFault {
    // The name becomes the end of the test's name, so it must be unique and use only characters
    // that GoogleTest accepts there. The mode goes unchanged into the fault's JSON.
    const char* name;
    const char* mode;
};

class FileFaultTest : public DownloadIntegrationTest,
                      public ::testing::WithParamInterface<FileFault> {};

// A file gets one first attempt and four retries. With the good file that makes 5 + 1 content
// requests, and the later retry adds one more for 7.
TEST_P(FileFaultTest, FiveAttemptsThenABrokenDownloadThatARetryMends) {
    Seed({{"good.png", integration::Bytes(64 * 1024, 3)},
          {"marker.txt", integration::Bytes(32 * 1024, 4)}});
    const Published bad = Named("marker.txt");
    const Published good = Named("good.png");
    // The fault names the path of one content, as in {"content": "<path>", "mode": "truncate"}, so
    // good.png is served normally in the same run.
    ASSERT_TRUE(StartService(WithFault(std::string(R"({"content": ")") + bad.Path() +
                                       R"(", "mode": ")" + GetParam().mode + R"("})")));
    Launch();
    AnswerOk(kMandatoryQuestion);
    // Pressing OK must have closed the question. Otherwise this wait would end at once and
    // ExpectRow would read the old texts.
    ASSERT_TRUE(Until([this] { return DialogOpen(); }));
    ExpectRow(kMandatoryFailure);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "WARNING POSSIBLE BROKEN DOWNLOAD!!!"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "UPLOAD FINISH WITH WARNING!!!"));
    // Only repeated attempts write this line, so five attempts leave four of them; the last
    // failure writes DOWNLOAD FAILED instead.
    EXPECT_EQ(LogCount("RETRY DOWNLOAD :" + bad.uuid), 4u);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "DOWNLOAD FAILED :" + bad.uuid));
    EXPECT_EQ(Seen("content"), 5 + 1);
    // Nothing of the bad file, not even a partial temp file; the good one is kept.
    EXPECT_EQ(DataFiles(), ExpectedFiles({good}));
    EXPECT_TRUE(Holds(good));
    ExpectCatalogue({good});
    // The state stays at -1 after a run with failures even though one file was saved, so the retry
    // below asks the mandatory question again.
    EXPECT_EQ(engine::StoredSettings::GetInt(Kelmo::API::KelmoAPI::FirstDownload), -1);

    // Once the file is served again, RIPROVA fetches only what is missing.
    ASSERT_TRUE(service.ClearFaults());
    // The button keeps its object name OkButton whatever its label says; here it reads RIPROVA.
    // The faults must be cleared first, or the retry would meet them again.
    ASSERT_TRUE(testsupport::PressDialogButton("OkButton"));
    EXPECT_TRUE(log->Contains("RETRY CONNECTION!!!"));
    DownloadEverything();
    EXPECT_EQ(Seen("content"), 5 + 1 + 1);
    EXPECT_TRUE(Holds(bad));
    EXPECT_EQ(DataFiles(), ExpectedFiles(published));
    EXPECT_EQ(engine::StoredSettings::GetInt(Kelmo::API::KelmoAPI::FirstDownload), 1);
}

// The lambda takes each test's suffix from the struct, so one runs as
// Faults/FileFaultTest.FiveAttemptsThenABrokenDownloadThatARetryMends/Truncated.
INSTANTIATE_TEST_SUITE_P(Faults, FileFaultTest,
                         ::testing::Values(FileFault{"NoContent", "no_content"},
                                           FileFault{"NotFoundBody", "not_found_body"},
                                           FileFault{"Truncated", "truncate"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ connection failures

struct ConnectionFault {
    const char* name;
    const char* fault;  // a fault change; empty: no service at the address
    const char* logged;
};

class ConnectionFaultTest : public DownloadIntegrationTest,
                            public ::testing::WithParamInterface<ConnectionFault> {};

TEST_P(ConnectionFaultTest, ShowsConnectionFailUntilTheServiceAnswers) {
    Seed({{"poster.png", integration::Bytes(1024, 5)}});
    ASSERT_TRUE(StartService());
    const std::string fault = GetParam().fault;
    if (fault.empty())
        service.Stop();  // the address stays in the settings, nothing listens there
    else
        ASSERT_TRUE(service.SetFault(fault));

    // The fault has to be in place by now, because the update check runs in the first frame and
    // would otherwise succeed.
    Launch();
    ASSERT_TRUE(Until([this] { return DialogOpen(); }));
    // A fresh install cannot go past it: no Cancel.
    ExpectRow(kConnectionFailure);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "CONNECTION FAIL!!"));
    // The logged code is the HTTP status when an answer came, as in CODE:204, and 0 when the
    // connection gave none.
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, GetParam().logged));
    EXPECT_EQ(DataFiles(), std::vector<std::string>{});

    // The repair mirrors the way the failure was made: a stopped service is started again, a
    // running one only drops its faults. It comes before the button is pressed, since the press
    // sends the check again.
    if (fault.empty())
        ASSERT_TRUE(StartService());
    else
        ASSERT_TRUE(service.ClearFaults());
    ASSERT_TRUE(testsupport::PressDialogButton("OkButton"));
    EXPECT_TRUE(log->Contains("RETRY!!!"));
    // Once the check succeeds, the flow goes on as for any fresh install, starting with the
    // mandatory question.
    DownloadEverything();
    EXPECT_TRUE(Holds(published[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConnectionFaultTest,
    ::testing::Values(
        ConnectionFault{"UpdateCheck204",
                        R"({"api": "applicationUpdateCheck", "mode": "status", "status": 204})",
                        " CODE:204"},
        ConnectionFault{"ConnectionsRefused", R"({"refuse": true})", " CODE:0"},
        ConnectionFault{"NothingListening", "", " CODE:0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------- identification failures

struct IdentificationFault {
    const char* name;
    const char* fault;
    // The backend function that fails, which the manager's error line must name.
    const char* call;
};

class IdentificationFaultTest : public DownloadIntegrationTest,
                                public ::testing::WithParamInterface<IdentificationFault> {};

// Identification comes before the content list is compared, so no question is asked here. The
// first dialog is already the failure, and not one content request goes out.
TEST_P(IdentificationFaultTest, EndsTheProcessAndOffersARetry) {
    Seed({{"poster.png", integration::Bytes(1024, 6)}});
    ASSERT_TRUE(StartService(WithFault(GetParam().fault)));
    Launch();
    ASSERT_TRUE(Until([this] { return DialogOpen(); }));
    ExpectRow(kMandatoryFailure);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                              std::string("DOWNLOAD MANAGER: ") + GetParam().call + " failed"));
    EXPECT_EQ(Seen("content"), 0);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{});

    ASSERT_TRUE(service.ClearFaults());
    ASSERT_TRUE(testsupport::PressDialogButton("OkButton"));
    DownloadEverything();
    EXPECT_TRUE(Holds(published[0]));
}

// The three rows fail in different ways: an answer that reports an error, an HTTP status of 503
// and a body that is not JSON. All must lead to the same "failed" line and the same dialog.
INSTANTIATE_TEST_SUITE_P(
    Faults, IdentificationFaultTest,
    ::testing::Values(
        IdentificationFault{"OsRefused",
                            R"({"api": "dataGetOsUUID", "mode": "fail", "error": "no such os"})",
                            "dataGetOsUUID"},
        IdentificationFault{"Configuration503",
                            R"({"api": "dataGetConfigUUID", "mode": "status", "status": 503})",
                            "dataGetConfigUUID"},
        IdentificationFault{"ContentListNotJson",
                            R"({"api": "dataGetContents", "mode": "not_json"})",
                            "dataGetContents"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------- stall

TEST_F(DownloadIntegrationTest, AContentServerThatNeverSendsEndsTheRunByTheStallRule) {
    // The fault applies to all contents, so neither transfer delivers a byte and the stall clock
    // is never set back.
    Seed({{"clip.mp4", integration::Bytes(256 * 1024, 7)},
          {"poster.png", integration::Bytes(4096, 8)}});
    ASSERT_TRUE(StartService(WithFault(R"({"content": "*", "mode": "stall"})")));
    Launch();
    AnswerOk(kMandatoryQuestion);
    // From here app time runs ahead of the stalled transfers: 20 s pass in
    // no time. (Before, it would also run ahead of the healthy API calls.)
    app->SetRunAheadOfRequests(true);
    // No byte arrives after this moment, so the time measured from here covers the whole stall. It
    // must lie above the download's 20 seconds and below the web client's own limit, which tells
    // the two rules apart.
    const double confirmedAt = app->Time();
    ASSERT_TRUE(Until([this] { return DialogOpen(); }, 120));
    ExpectRow(kMandatoryFailure);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "WARNING POSSIBLE BROKEN DOWNLOAD!!!"));
    // The download's own rule ended it, before the client's timeout on each request.
    const double ranFor = app->Time() - confirmedAt;
    EXPECT_GT(ranFor, 20.0);
    EXPECT_LT(ranFor, engine::WebClient::Current().StallTimeoutSeconds());
    // A stall ends the whole run without another attempt, unlike an unusable answer, which is
    // asked for again up to its bound.
    EXPECT_FALSE(log->Contains("RETRY DOWNLOAD :"));
    // The requests of the ended run can still be read from LocalRequests, which is how the abort
    // is checked here.
    for (const auto& request : DownloadManager::LocalRequests()) {
        EXPECT_TRUE(request->IsAborted()) << request->Url();
    }
    EXPECT_EQ(DataFiles(), std::vector<std::string>{});
}

// ------------------------------------------------------------------- HTTPS

TEST_F(DownloadIntegrationTest, HttpsWithTheDevelopmentCa) {
    Seed({{"poster.png", integration::Bytes(96 * 1024, 9)}, {"notes.txt", "over TLS\n"}});
    // The certificates must exist before the service starts, because its options point into this
    // folder.
    ASSERT_TRUE(testsupport::BackendProcess::MakeCerts(root / "certs"));
    ASSERT_TRUE(StartService(WithCerts(root / "certs")));
    ASSERT_EQ(service.Url().rfind("https://", 0), 0u) << service.Url();
    // As a deployment gives it: the setting, read by the web client.
    engine::DeploySettings::Set("caBundle", (root / "certs" / "ca.pem").string());
    // The caBundle setting has to be made before this call, which builds the engine and sends the
    // first requests.
    Launch();
    DownloadEverything();
    for (const auto& p : published) EXPECT_TRUE(Holds(p));
    ExpectCatalogue(published);
}

// Two separate certificate authorities are made: the file server uses a certificate from the
// first, while the client is told to accept only the second.
TEST_F(DownloadIntegrationTest, AContentServerWithAnotherCaIsRefusedAndNothingIsWritten) {
    Seed({{"poster.png", integration::Bytes(8192, 10)}});
    ASSERT_TRUE(testsupport::BackendProcess::MakeCerts(root / "certs"));
    ASSERT_TRUE(testsupport::BackendProcess::MakeCerts(root / "other"));
    // Content over TLS from one listener, the API in plain HTTP from a second
    // service on the same data, so the update check and the content list
    // succeed and only the file transfers meet the unknown certificate.
    testsupport::BackendProcess files;
    auto tls = WithCerts(root / "certs");
    // Sharing the data folder lets the second listener serve the same contents that the API lists.
    tls.dataDir = ServiceData();
    tls.extraArgs = {"--quiet", "--no-admin"};
    ASSERT_TRUE(files.Start(tls)) << files.Error();
    // The TLS listener must already run, because its address is passed as the public URL. The
    // content list then points to it, while the API itself stays on plain HTTP.
    ASSERT_TRUE(StartService(WithArgs({"--public-url", files.Url()})));
    engine::DeploySettings::Set("caBundle", (root / "other" / "ca.pem").string());

    Launch();
    AnswerOk(kMandatoryQuestion);
    ASSERT_TRUE(Until([this] { return DialogOpen(); }));
    ExpectRow(kMandatoryFailure);
    // A refused certificate is handled like any failed transfer: the first attempt and four
    // retries, each refused again.
    EXPECT_EQ(LogCount("RETRY DOWNLOAD :" + published[0].uuid), 4u);
    bool clear = false;
    // All three conditions must hold on the same line: error level, the word "certificate" and
    // code 0, meaning that no HTTP answer came. Transfers log " CODE :0" with a space before the
    // colon, unlike the API calls' " CODE:0".
    for (const auto& line : log->Lines())
        if (line.level == engine::LogLevel::Error &&
            line.text.find("certificate") != std::string::npos &&
            line.text.find(" CODE :0") != std::string::npos)
            clear = true;
    EXPECT_TRUE(clear) << "no error line names the certificate problem";
    EXPECT_EQ(DataFiles(), std::vector<std::string>{});
}
