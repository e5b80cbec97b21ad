// The backend client against the reference backend over loopback: the
// forms as the service reads them, its answers as the client reads them,
// and the transport's failure rules on real sockets.
#include <gtest/gtest.h>

#include "api/ContentData.h"
#include "api/KelmoAPI.h"
#include "api/KelmoAPIConnection.h"
#include "api/KelmoGenericDialog.h"
#include "app/StaticData.h"
#include "download/IntegrationFixture.h"
#include "engine/ui/UI.h"
#include "support/DialogScene.h"

using Kelmo::API::JsonResult;
using Kelmo::API::KelmoAPI;
using Kelmo::API::KelmoAPIConnection;
namespace fs = std::filesystem;

namespace {

// Runs the client inside an engine against a service process. Launch builds the scene, Ask sends
// one request and collects its answers, and the static connection event is recorded for the tests
// to compare.
class ApiIntegrationTest : public integration::ServiceFixture {
protected:
    // Can be called again within a test to start over with a new engine. The assertion on the
    // profile ends only this function, not the calling test.
    void Launch(const std::string& appProfile = "") {
        if (!appProfile.empty()) {
            ASSERT_TRUE(engine::Device::LoadFromText(appProfile));
        }
        app = std::make_unique<engine::Engine>();
        connectionEvents.clear();
        // The event is static and outlives the engine, so the handler of an earlier launch has to
        // go first, or each event would be recorded twice.
        KelmoAPI::onConnectionEvent.Remove(m_Token);
        m_Token =
            KelmoAPI::onConnectionEvent.Add([this](bool s) { connectionEvents.push_back(s); });
        // "Completed" starts inactive and the update check's completion event switches it on,
        // which gives the tests something to poll. The dialog objects are there for the error
        // dialog.
        app->LoadSceneFromText("Api", R"({"objects": [
            {"name": "Api", "components": [{"type": "Kelmo.API.KelmoAPIConnection"}, {"type": "Kelmo.API.KelmoAPI",
              "fields": {"onCheckUpdateCompleted": [{"target": "Completed", "operation": "SetActive", "arg": true}]}}]},
            {"name": "Completed", "active": false}, )" +
                                          testsupport::DialogObjects() + "]}");
        app->Step();
    }
    void TearDown() override {
        // The handler captures this fixture, so it must be removed before the fixture is gone;
        // otherwise a later event would write into a destroyed vector.
        KelmoAPI::onConnectionEvent.Remove(m_Token);
        integration::ServiceFixture::TearDown();
    }
    bool CheckCompleted() {
        auto* o = app->FindObjectIncludingInactive("Completed");
        return o && o->ActiveSelf();
    }
    // Issues one result request and waits for its answers (generously:
    // the requests run on real sockets).
    std::vector<JsonResult> Ask(
        const std::function<void(KelmoAPIConnection::ResultCallback)>& call) {
        // Shared with the callback, because an answer may still arrive after the wait has run out
        // and this function has returned. In that case the returned list is empty and the caller's
        // check for exactly one answer fails.
        auto answers = std::make_shared<std::vector<JsonResult>>();
        call([answers](const JsonResult& r) { answers->push_back(r); });
        app->RunUntil([&] { return !answers->empty(); }, 30);
        app->RunFrames(3);  // a second callback would come now
        return *answers;
    }
    static std::string Uuid(const JsonResult& r) {
        // The identification answers as the download manager reads them.
        std::string text = r.result;
        // Turns a list of one into its object: [{"UUID":"x"}] becomes {"UUID":"x"}. Every bracket
        // goes, including one inside a value.
        std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
        // With exceptions off, unreadable text gives a discarded value that is not an object, so
        // the function returns an empty string.
        auto j = nlohmann::json::parse(text, nullptr, false);
        return j.is_object() && j.contains("UUID") ? j["UUID"].get<std::string>() : "";
    }

    std::vector<bool> connectionEvents;

private:
    int m_Token = 0;
};

}  // namespace

// -------------------------------------------------------------- update check

struct UpdateCase {
    // The name also becomes part of the test's name, where GoogleTest allows only letters, digits
    // and underscores, and it must be unique in the suite.
    const char* name;
    const char* published;     // seed-demo version
    const char* extraVersion;  // another published version, or empty
    const char* profile;
    // Log text to look for; empty means the log is not checked.
    const char* logged;
    // With both flags false the case stands for an available update.
    bool upToDate;
    bool apiError;
};

// Test listings name a case; a dump of its bytes would read the padding
// after the two flags, which is never set.
void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kApp130 =
    R"({"app": {"identifier": "com.kelmo.moravel", "version": "1.3.0"}})";

class UpdateCheckTest : public ApiIntegrationTest,
                        public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateCheckTest, TheServiceVersionListDecidesTheOutcome) {
    const UpdateCase& c = GetParam();
    std::string out;
    // The data is written before the service starts, so the first version list it serves is
    // already complete.
    ASSERT_EQ(testsupport::BackendProcess::Run(
                  {"seed-demo", "--data", ServiceData().string(), "--version", c.published,
                   "--update-url", "https://store.test/moravel"},
                  &out),
              0)
        << out;
    if (*c.extraVersion) {
        ASSERT_EQ(
            testsupport::BackendProcess::Run(
                {"publish-app", "--data", ServiceData().string(), "--bundle", "com.kelmo.moravel",
                 "--version", c.extraVersion, "--update-url", "https://store.test/moravel-next"}),
            0);
    }
    ASSERT_TRUE(StartService());
    // These statics last for the whole process, so a value left by the previous case could make
    // this one pass or fail wrongly.
    StaticData::newUpdate = false;
    StaticData::linkStore.clear();
    Launch(c.profile);
    ASSERT_TRUE(app->RunUntil([this] { return CheckCompleted(); }, 30));
    if (*c.logged) {
        EXPECT_TRUE(log->Contains(c.logged)) << c.logged;
    }
    // Only an up-to-date app reports a connection, exactly once and with true. A needed update and
    // an API error both leave the event silent and the client not connected.
    EXPECT_EQ(connectionEvents, c.upToDate ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(KelmoAPI::Connected(), c.upToDate);
    EXPECT_EQ(Kelmo::API::KelmoGenericDialog::IsOpen(), c.apiError);
    if (c.apiError) {
        auto* panel = app->FindObjectIncludingInactive("DialogPanel");
        EXPECT_EQ(panel->FindChild("Header")->GetComponent<engine::Text>()->text, "API ERROR");
        EXPECT_EQ(panel->FindChild("Body")->GetComponent<engine::Text>()->text, "UNKNOW ERROR");
    }
    // After an API error there is no version record to take values from, so the flag and the store
    // link are compared only in the other cases.
    if (!c.apiError) {
        EXPECT_EQ(StaticData::newUpdate, !c.upToDate);
        EXPECT_EQ(StaticData::linkStore, *c.extraVersion ? "https://store.test/moravel-next"
                                                         : "https://store.test/moravel");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Service, UpdateCheckTest,
    ::testing::Values(
        UpdateCase{"UpToDate", "1.3.0", "", kApp130, "APPLICATION IS UPDATED", true, false},
        UpdateCase{"MinorUpdate", "1.3.0", "",
                   R"({"app": {"identifier": "com.kelmo.moravel", "version": "1.2.9"}})",
                   "APPLICATION NEED MINOR UPDATE", false, false},
        UpdateCase{"MajorUpdateIsTheNewestRecord", "1.3.0", "2.0.0", kApp130,
                   "APPLICATION NEED MAJOR UPDATE", false, false},
        UpdateCase{"UnknownBundleGetsAnEmptyList", "1.3.0", "",
                   R"({"app": {"identifier": "com.kelmo.unknown", "version": "1.3.0"}})", "", false,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------- identification calls

TEST_F(ApiIntegrationTest, IdentificationConfigurationAndContentListAsTheServiceAnswers) {
    Seed({{"poster.png", integration::Bytes(2048, 11)}});
    ASSERT_TRUE(StartService());
    Launch();
    std::vector<std::string> first;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> ids;
        // The order fixes the indexes used later: 0 is the operating system, 1 the app and 2 the
        // user.
        for (auto call : {&KelmoAPIConnection::GetOsUUID, &KelmoAPIConnection::GetAppUUID,
                          &KelmoAPIConnection::GetUserUUID}) {
            auto answers = Ask([call](auto cb) { call(std::move(cb)); });
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_TRUE(answers[0].success) << answers[0].error;
            ids.push_back(Uuid(answers[0]));
            EXPECT_FALSE(ids.back().empty()) << answers[0].result;
        }
        // The same device gets the same identifiers again.
        if (round == 0)
            first = ids;
        else
            EXPECT_EQ(ids, first);
    }
    auto config = Ask([&](auto cb) {
        // The arguments run app, operating system, user, which is not the order in which the ids
        // were collected.
        KelmoAPIConnection::GetConfigurationUUID(first[1], first[0], first[2], std::move(cb));
    });
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(Uuid(config[0]), "00000000-0000-4000-8000-000000000010");

    auto list = Ask([](auto cb) {
        KelmoAPIConnection::GetContentList("00000000-0000-4000-8000-000000000010", std::move(cb));
    });
    ASSERT_EQ(list.size(), 1u);
    Kelmo::API::AllContents contents;
    std::string error;
    // The service answers with a bare list, while the reader expects an object, so the list is
    // wrapped as its collection member first.
    ASSERT_TRUE(
        Kelmo::API::AllContents::Read("{\"collection\":" + list[0].result + "}", contents, error))
        << error;
    ASSERT_EQ(contents.collection.size(), 1u);
    const auto& entry = contents.collection[0];
    EXPECT_EQ(entry.UUID, published[0].uuid);
    // The client receives a complete address, made of the service's own URL and the path of the
    // published file.
    EXPECT_EQ(entry.path, service.Url() + published[0].Path());
    EXPECT_EQ(entry.mime_type, "image/png");
    EXPECT_EQ(entry.size, 2048u);
}

// ------------------------------------------------------- transport failures

struct TransportCase {
    const char* name;
    const char* fault;
    // An empty ending matches every text, so such a case leaves the wording open.
    const char* errorEnds;  // how the callback's error text ends
    bool transportLogsError;
};

void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class TransportFailureTest : public ApiIntegrationTest,
                             public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportFailureTest, EndsInExactlyOneFailedCallback) {
    Seed({{"poster.png", integration::Bytes(512, 12)}});
    ASSERT_TRUE(StartService());
    Launch();
    // The scene runs its own update check at start. Waiting for it keeps the fault set next for
    // the request under test.
    ASSERT_TRUE(app->RunUntil([this] { return CheckCompleted(); }, 30));
    ASSERT_TRUE(service.SetFault(GetParam().fault));
    // Remembers where the log stands, so that errors from the launch are not taken for this
    // request's.
    const size_t errorsBefore = log->Lines().size();

    auto answers = Ask([](auto cb) { KelmoAPIConnection::AppUpdateCheck(std::move(cb)); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].success);
    EXPECT_TRUE(answers[0].result.empty());
    const std::string& error = answers[0].error;
    const std::string ends = GetParam().errorEnds;
    // Tests for the ending; the size comparison comes first because the subtraction would wrap
    // around for an error shorter than the expected ending.
    EXPECT_TRUE(error.size() >= ends.size() &&
                error.compare(error.size() - ends.size(), ends.size(), ends) == 0)
        << error;
    bool logged = false;
    // The logged line must equal the callback's error in full, so the log and the caller tell the
    // same story.
    for (size_t i = errorsBefore; i < log->Lines().size(); ++i)
        if (log->Lines()[i].level == engine::LogLevel::Error && log->Lines()[i].text == error)
            logged = true;
    EXPECT_EQ(logged, GetParam().transportLogsError);
}

// Status 204 is a success in HTTP but brings no body to read, so the client treats it as a failure
// just like 503.
INSTANTIATE_TEST_SUITE_P(
    Service, TransportFailureTest,
    ::testing::Values(
        TransportCase{"NoContent",
                      R"({"api": "applicationUpdateCheck", "mode": "status", "status": 204})",
                      " CODE:204", true},
        TransportCase{"Unavailable",
                      R"({"api": "applicationUpdateCheck", "mode": "status", "status": 503})",
                      " CODE:503", true},
        // The service's own refusal reaches the caller unchanged, unlogged.
        TransportCase{
            "RefusedByTheService",
            R"({"api": "applicationUpdateCheck", "mode": "fail", "error": "closed for the night"})",
            "closed for the night", false},
        // A 200 whose body is not JSON: the reader's error, one callback.
        TransportCase{"NotJson", R"({"api": "applicationUpdateCheck", "mode": "not_json"})", "",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiIntegrationTest, CountedQueriesComeBackToZeroAndOneFailureClearsSuccess) {
    Seed({{"poster.png", integration::Bytes(512, 13)}});
    ASSERT_TRUE(StartService());
    Launch();
    for (bool oneFails : {false, true}) {
        SCOPED_TRACE(oneFails ? "one fails" : "all succeed");
        if (oneFails) {
            // The count of 1 spends the fault on one of the two queries below, and the other one
            // succeeds.
            ASSERT_TRUE(service.SetFault(
                R"({"api": "connectionCheck", "mode": "status", "status": 503, "count": 1})"));
        }
        // Success is set before each round and a failing query clears it, so one good answer
        // beside a bad one must not bring it back.
        KelmoAPIConnection::SetSuccess(true);
        KelmoAPIConnection::StartQuery(KelmoAPI::ConnectionCheck, {});
        KelmoAPIConnection::StartQuery(KelmoAPI::ConnectionCheck, {});
        // Both queries are counted as soon as they are started, before the engine has run another
        // frame.
        EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 2);
        ASSERT_TRUE(app->RunUntil([] { return KelmoAPIConnection::OpenedSessions() == 0; }, 30));
        EXPECT_EQ(KelmoAPIConnection::Success(), !oneFails);
    }
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "RESPONSE :[" + service.ApiBaseUrl() +
                                                           "connectionCheck] RESPONSE :503"));
}

// ------------------------------------------------------------------- HTTPS

TEST_F(ApiIntegrationTest, HttpsNeedsTheServiceCa) {
    Seed({{"poster.png", integration::Bytes(512, 14)}});
    ASSERT_TRUE(testsupport::BackendProcess::MakeCerts(root / "certs"));
    // A second, unrelated authority: its CA file is valid in itself but did not sign the service's
    // certificate.
    ASSERT_TRUE(testsupport::BackendProcess::MakeCerts(root / "other"));
    ASSERT_TRUE(StartService(WithCerts(root / "certs")));
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // URL begins with https.
    ASSERT_EQ(service.Url().rfind("https://", 0), 0u);
    struct Case {
        fs::path ca;
        bool succeeds;
    };
    // The right CA succeeds and the foreign one fails. The empty path leaves the system's CAs,
    // which do not know the test authority, so it fails too.
    for (const Case& c : {Case{root / "certs" / "ca.pem", true},
                          Case{root / "other" / "ca.pem", false}, Case{fs::path(), false}}) {
        SCOPED_TRACE(c.ca.empty() ? "the system's CAs" : c.ca.string());
        engine::DeploySettings::Set("caBundle", c.ca.string());
        // Destroys the old engine before Launch creates the next; otherwise the new one would be
        // built while the old still exists. The CA setting is already in place by then.
        app.reset();
        Launch();
        // The update check completes even when the connection is refused, so this wait holds for
        // all three cases.
        ASSERT_TRUE(app->RunUntil([this] { return CheckCompleted(); }, 30));
        auto answers = Ask([](auto cb) { KelmoAPIConnection::GetOsUUID(std::move(cb)); });
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].success, c.succeeds) << answers[0].error;
        // A rejected certificate ends the request before any HTTP status arrives, hence the code 0
        // beside the certificate message.
        if (!c.succeeds) {
            EXPECT_NE(answers[0].error.find("certificate"), std::string::npos) << answers[0].error;
            EXPECT_NE(answers[0].error.find(" CODE:0"), std::string::npos) << answers[0].error;
        }
    }
}
