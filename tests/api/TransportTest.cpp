/*
 * Runs KelmoAPIConnection against a fake backend and checks how a reply turns into a JsonResult, a
 * log line or a change of the counted state. Data requests hand one result to their callback,
 * while queries sent with StartQuery report through the static OpenedSessions() and Success(). A
 * test puts a reply under the endpoint's name in web.api, makes the call, then steps the engine to
 * have the answer delivered. Tests of counted queries raise the success flag first, so a false
 * afterwards comes from the query under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "api/KelmoAPIConnection.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "support/FakeBackend.h"

using Kelmo::API::JsonResult;
using Kelmo::API::KelmoAPIConnection;
using Kelmo::API::RequestForm;
using testsupport::FakeBackend;

namespace {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The address is set before the scene loads, so the component never runs against another
        // one.
        engine::DeploySettings::Set("apiBaseUrl", FakeBackend::kBase);
        e.LoadSceneFromText(
            "T",
            R"({"objects": [{"name": "Api", "components": [{"type": "Kelmo.API.KelmoAPIConnection"}]}]})");
        e.Step();
    }
    // The settings are static and would otherwise carry the test address into later tests.
    void TearDown() override { engine::DeploySettings::Reset(); }
    // Members are destroyed in reverse order, so the log capture and the fake backend are gone
    // before the engine is torn down.
    engine::Engine e;
    FakeBackend web;
    engine::ScopedLogCapture log;
};

}  // namespace

TEST_F(TransportTest, ResultRequestsFollowTheSuccessAndFailureRules) {
    struct Case {
        const char* what;
        FakeBackend::Reply reply;
        bool success;
        std::string result, error;
        bool errorLogged;
    };
    // The status is judged before the body: a 500 fails even though its body says success, while
    // 200 and 203 go on to the body. A refusal inside a 200 answer reaches the callback without an
    // error line in the log. The result may arrive as a string or as the array itself, and the
    // callback gets text in both cases, such as [1] or [{"UUID":"a"}].
    const Case cases[] = {
        {"204 is a failure", {204, ""}, false, "", " CODE:204", true},
        {"a 304 the client did not follow", {304, ""}, false, "", " CODE:304", true},
        {"500", {500, R"({"success":true})"}, false, "", " CODE:500", true},
        {"no network", {0, "", true}, false, "", "Could not connect to server CODE:0", true},
        {"203 is a success", {203, FakeBackend::Uuid("x")}, true, R"([{"UUID":"x"}])", "", false},
        {"refused by the backend",
         {200, R"({"result":null,"query":"q","success":false,"error":"no such app"})"},
         false,
         "",
         "no such app",
         false},
        {"extra members",
         {200, R"({"extra":1,"result":"[1]","query":"q","success":true,"error":"","more":{}})"},
         true,
         "[1]",
         "",
         false},
        {"result as the array itself",
         {200, R"({"result":[{"UUID":"a"}],"success":true})"},
         true,
         R"([{"UUID":"a"}])",
         "",
         false},
    };
    for (const auto& c : cases) {
        web.api["dataGetOsUUID"] = c.reply;
        // Lines of the previous row would otherwise count in the error checks below.
        log->Clear();
        int calls = 0;
        JsonResult got;
        KelmoAPIConnection::GetOsUUID([&](const JsonResult& r) {
            ++calls;
            got = r;
        });
        e.Step();
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(got.success, c.success) << c.what;
        EXPECT_EQ(got.result, c.result) << c.what;
        // Only the end of the error is compared, because the words before " CODE:204" are not
        // fixed here. The size test comes first since the unsigned subtraction would wrap for a
        // shorter text. An empty expected error matches any text.
        EXPECT_TRUE(got.error.size() >= c.error.size() &&
                    got.error.compare(got.error.size() - c.error.size(), c.error.size(), c.error) ==
                        0)
            << c.what << ": " << got.error;
        if (!c.success) {
            // The suffix check alone would accept a bare " CODE:500"; this one demands a reason in
            // front of the code.
            EXPECT_FALSE(got.error.starts_with(" CODE:")) << c.what << ": says no why";
        }
        bool anyError = false;
        for (const auto& line : log->Lines()) anyError |= line.level == engine::LogLevel::Error;
        EXPECT_EQ(anyError, c.errorLogged) << c.what;
        if (c.errorLogged) {
            EXPECT_TRUE(log->Contains(engine::LogLevel::Error, got.error)) << c.what;
        }
        EXPECT_TRUE(log->Contains(engine::LogLevel::Info,
                                  "API QUERY URL :https://api.test/kelmoApi/dataGetOsUUID"));
    }
}

// A 200 status with an HTML body must still reach the callback, once, as a failure with a reason,
// so the caller is not left waiting.
TEST_F(TransportTest, ABodyThatIsNotJsonEndsInOneFailedResult) {
    web.api["dataGetContents"] = {200, "<html>oops</html>"};
    std::vector<JsonResult> got;
    KelmoAPIConnection::GetContentList("cfg", [&](const JsonResult& r) { got.push_back(r); });
    e.Step();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].success);
    EXPECT_FALSE(got[0].error.empty());
    EXPECT_EQ(web.seen.back()->Body(), "UUID_config=cfg");
}

TEST_F(TransportTest, ARequestWithoutCallbackIsSentAndDropped) {
    web.api["dataGetUserUUID"] = {200, FakeBackend::Uuid("u")};
    // A null callback is allowed: the request still goes out and its answer is discarded.
    KelmoAPIConnection::GetUserUUID(nullptr);
    e.Step();
    EXPECT_EQ(web.CountTo("dataGetUserUUID"), 1u);
    EXPECT_TRUE(log->Contains("API QUERY URL :https://api.test/kelmoApi/dataGetUserUUID"));
}

TEST_F(TransportTest, CountedQueriesTrackWhatIsInFlightAndAnyFailure) {
    // The fourth value holds the reply back, so the request stays pending until the test completes
    // it by hand.
    web.api["statsCrateNew"] = {200, "", false, true};
    web.api["statsAddEvent"] = {200, "", false, true};
    KelmoAPIConnection::SetSuccess(true);
    ASSERT_EQ(KelmoAPIConnection::OpenedSessions(), 0);
    KelmoAPIConnection::StartQuery("statsCrateNew", RequestForm());
    // The count rises inside StartQuery itself, before any engine step, and falls once the answer
    // has been handled: 1, 2, then 1 and 0 as the two requests complete.
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 1);
    KelmoAPIConnection::StartQuery("statsAddEvent", RequestForm());
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 2);
    auto pending = web.Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0]->Url(), "https://api.test/kelmoApi/statsCrateNew");
    pending[0]->Complete(200, R"({"result":"","query":"INSERT","success":true,"error":""})");
    e.Step();
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 1);
    // A good answer leaves the flag as it was; the 503 below clears it.
    EXPECT_TRUE(KelmoAPIConnection::Success());
    // One line: the answer's flag with its query text right after it.
    const auto answered = std::find_if(log->Lines().begin(), log->Lines().end(), [](auto& line) {
        return line.text.rfind("RESPONSE FROM DB :", 0) == 0;
    });
    ASSERT_NE(answered, log->Lines().end());
    EXPECT_EQ(answered->level, engine::LogLevel::Info);
    EXPECT_EQ(answered->text, "RESPONSE FROM DB :TrueQuery :INSERT");
    pending[1]->Complete(503, "busy");
    e.Step();
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 0);
    EXPECT_FALSE(KelmoAPIConnection::Success());
    EXPECT_TRUE(
        log->Contains(engine::LogLevel::Error,
                      "RESPONSE :[https://api.test/kelmoApi/statsAddEvent] RESPONSE :503 ERROR :"));
}

TEST_F(TransportTest, ACountedQueryAnsweredWithoutAnErrorStatusSaysWhyItFailed) {
    // 300 is neither an accepted answer nor an error status, so the log line needs a reason of its
    // own.
    web.api["statsAddEvent"] = {300, ""};
    KelmoAPIConnection::SetSuccess(true);
    KelmoAPIConnection::StartQuery("statsAddEvent", RequestForm());
    e.Step();
    EXPECT_FALSE(KelmoAPIConnection::Success());
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                              "RESPONSE :300 ERROR :HTTP status 300 is not an answer"));
}

TEST_F(TransportTest, AQueryDroppedForWantOfAConnectionClearsSuccess) {
    e.Destroy(e.FindObject("Api"));
    // The removal needs this step; the assertion then makes sure that the query really starts
    // without a connection.
    e.Step();
    ASSERT_EQ(KelmoAPIConnection::Self(), nullptr);
    KelmoAPIConnection::SetSuccess(true);
    KelmoAPIConnection::StartQuery("statsAddEvent", RequestForm());
    e.Step();
    // The query never reaches the backend, so the flag and the error line are the signs a caller
    // has that it was lost.
    EXPECT_FALSE(KelmoAPIConnection::Success());
    EXPECT_EQ(web.CountTo("statsAddEvent"), 0u);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "query statsAddEvent dropped"));
}

TEST_F(TransportTest, AQueryWhoseComponentGoesLeavesTheCountAndClearsSuccess) {
    web.api["statsAddEvent"] = {200, "", false, true};
    KelmoAPIConnection::SetSuccess(true);
    KelmoAPIConnection::StartQuery("statsAddEvent", RequestForm());
    // The held reply keeps the query in flight at the moment its component is destroyed.
    ASSERT_EQ(KelmoAPIConnection::OpenedSessions(), 1);
    e.Destroy(e.FindObject("Api"));
    e.Step();
    // The count is static and outlives the component, so a query that dies with it must still be
    // taken off.
    EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 0) << "later uploads would wait for it";
    EXPECT_FALSE(KelmoAPIConnection::Success());
}

// For a counted query a 200 status is not enough: the body must be a result record that reports
// success. Either failure still brings the count back to 0.
TEST_F(TransportTest, ACountedQueryWithABadBodyClearsSuccess) {
    struct Case {
        const char* what;
        std::string body;
        std::string logged;
    };
    const Case cases[] = {
        {"not JSON", "not json", "ERROR :the answer is not a result record"},
        {"refused", R"({"success":false,"error":"duplicate"})", "ERROR :duplicate"},
    };
    for (const auto& c : cases) {
        web.api["statsAddUpdateMeta"] = {200, c.body};
        // Raised again for each row, since the row before has cleared it.
        KelmoAPIConnection::SetSuccess(true);
        KelmoAPIConnection::StartQuery("statsAddUpdateMeta", RequestForm());
        e.Step();
        EXPECT_FALSE(KelmoAPIConnection::Success()) << c.what;
        EXPECT_EQ(KelmoAPIConnection::OpenedSessions(), 0) << c.what;
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.logged)) << c.what;
    }
}

TEST_F(TransportTest, UnfinishedRequestsOfADestroyedComponentNeverCallBack) {
    web.api["dataGetAppUUID"] = {200, "", false, true};
    int calls = 0;
    KelmoAPIConnection::GetAppUUID([&](const JsonResult&) { ++calls; });
    // DestroyImmediate removes the component while its request is still held, so the completion
    // below arrives with its owner already gone.
    e.DestroyImmediate(e.FindObject("Api"));
    for (auto& r : web.Pending()) r->Complete(200, FakeBackend::Uuid("a"));
    e.Step();
    EXPECT_EQ(calls, 0);
}
