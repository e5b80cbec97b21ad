/*
 * Exercises the start-up update check from the device's app version to its visible outcome.
 * Check() loads a scene with the connection, the API component and a dialog, hooks up the handlers
 * and steps once so that the answer is handled. A usable list sets StaticData, and raises true if
 * the app is up to date; a failed request or unreadable answer raises false; a list that cannot be
 * used opens a dialog and raises nothing. Device data, settings and onConnectionEvent are static,
 * so they are reset or unhooked after use.
 */
#include <gtest/gtest.h>

#include "api/KelmoAPI.h"
#include "api/KelmoGenericDialog.h"
#include "app/StaticData.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "support/DialogScene.h"
#include "support/FakeBackend.h"

using Kelmo::API::KelmoAPI;
using testsupport::FakeBackend;

namespace {

// Builds one published version as JSON. The url goes in unescaped, so it must hold no quotes or
// backslashes.
std::string Record(int major, int minor, int review, const std::string& url) {
    return R"({"UUID":"u","bundleID":"com.kelmo.moravel","major":)" + std::to_string(major) +
           R"(,"minor":)" + std::to_string(minor) + R"(,"review":)" + std::to_string(review) +
           R"(,"platform":"android","flag":0,"updateUrl":")" + url + R"("})";
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // Runs the check of a fresh start-up against `reply` with the app at `appVersion`.
    void Check(const std::string& appVersion, const FakeBackend::Reply& reply,
               bool withHandler = true) {
        // The version must be loaded before the scene runs its check. A failed ASSERT in this
        // helper leaves only Check, and the calling test goes on.
        ASSERT_TRUE(
            engine::Device::LoadFromText(R"({"app": {"version": ")" + appVersion + R"("}})"));
        engine::DeploySettings::Set("apiBaseUrl", FakeBackend::kBase);
        web.api["applicationUpdateCheck"] = reply;
        e.LoadSceneFromText("U", R"({"objects": [{"name": "Api", "components": [
            {"type": "Kelmo.API.KelmoAPIConnection"}, {"type": "Kelmo.API.KelmoAPI"}]}, )" +
                                     testsupport::DialogObjects() + "]}");
        // Hooked up before the Step, which handles the answer; a handler added later would miss
        // the event.
        if (withHandler)
            token = KelmoAPI::onConnectionEvent.Add([this](bool s) {
                events.push_back(s);
                // Samples the state from inside the event, to show whether it changes before or
                // after the handlers run.
                connectedDuringEvent = KelmoAPI::Connected();
            });
        // This listener sits on the instance that the scene load has just created, unlike the
        // static event above, which outlives the scene.
        KelmoAPI::self->onCheckUpdateCompleted.AddListener([this] { ++completed; });
        e.Step();
    }
    void TearDown() override {
        // The handler captures this fixture; left in the static event, it would be called after
        // the fixture is gone.
        KelmoAPI::onConnectionEvent.Remove(token);
        engine::Device::Reset();
        engine::DeploySettings::Reset();
    }
    std::string DialogText(const std::string& label) {
        return e.FindObjectIncludingInactive("DialogPanel")
            ->FindChild(label)
            ->GetComponent<engine::Text>()
            ->text;
    }

    engine::Engine e;
    FakeBackend web;
    engine::ScopedLogCapture log;
    std::vector<bool> events;
    // Starts at true, so a false can come only from a handler that ran while the state was still
    // unconnected.
    bool connectedDuringEvent = true;
    int completed = 0;
    int token = 0;
};

}  // namespace

TEST_F(UpdateCheckTest, ComparesTheNewestPublishedVersionWithTheRunningOne) {
    struct Case {
        const char* app;
        std::string list;
        const char* logged;
        bool newUpdate;
        const char* link;
    };
    // The highest version in the list wins, and of two equal ones the first gives the link. Parts
    // are compared as numbers from the left, so 1.2.10 is above 1.2.9. An app version without a
    // third part ranks below the same version with 0, so "1.3" needs an update to 1.3.0. An app
    // ahead of the list, 1.4.0 against 1.3.0, counts as updated. The link is stored even when no
    // update is due.
    const Case cases[] = {
        {"1.3.0",
         "[" + Record(1, 2, 0, "a") + "," + Record(1, 3, 0, "first") + "," +
             Record(1, 3, 0, "second") + "]",
         "APPLICATION IS UPDATED", false, "first"},
        {"1.3", "[" + Record(1, 3, 0, "s") + "]", "APPLICATION NEED UPDATE", true, "s"},
        {"1.2.9", "[" + Record(2, 0, 0, "s") + "]", "APPLICATION NEED MAJOR UPDATE", true, "s"},
        {"1.2.9", "[" + Record(1, 3, 0, "s") + "]", "APPLICATION NEED MINOR UPDATE", true, "s"},
        {"1.2.9", "[" + Record(1, 2, 10, "s") + "]", "APPLICATION NEED UPDATE", true, "s"},
        {"1.4.0", "[" + Record(1, 3, 0, "s") + "]", "APPLICATION IS UPDATED", false, "s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " vs " + c.list);
        events.clear();
        completed = 0;
        log->Clear();
        // What an earlier answer left: this one must replace both values.
        StaticData::newUpdate = !c.newUpdate;
        StaticData::linkStore = "stale link";
        Check(c.app, {200, FakeBackend::Ok(c.list)});
        EXPECT_TRUE(log->Contains(c.logged));
        EXPECT_EQ(StaticData::newUpdate, c.newUpdate);
        EXPECT_EQ(StaticData::linkStore, c.link);
        // Completion is reported whether or not an update is due.
        EXPECT_EQ(completed, 1);
        if (c.newUpdate) {
            // A due update raises no event at all. The state must read false here although the
            // first row left it true, so each newly loaded scene starts unconnected.
            EXPECT_TRUE(events.empty());
            EXPECT_FALSE(KelmoAPI::Connected());
        } else {
            EXPECT_EQ(events, std::vector<bool>{true});
            EXPECT_FALSE(connectedDuringEvent) << "handlers run before the state changes";
            EXPECT_TRUE(KelmoAPI::Connected());
        }
        // Each Check adds a handler to the static event. Without this the next row's event would
        // be recorded twice, giving {true, true} instead of {true}.
        KelmoAPI::onConnectionEvent.Remove(token);
    }
}

TEST_F(UpdateCheckTest, AListItCannotUseShowsTheApiErrorAndRaisesNothing) {
    struct Case {
        const char* what;
        const char* app;
        std::string result;
        const char* errorLine;
    };
    // All four rows end in the same dialog, so only the log line tells the causes apart. In the
    // last row the list is fine and the app's own version is what cannot be read. The log is not
    // cleared between rows, which works because each row looks for a different line.
    const Case cases[] = {
        {"empty list", "1.3.0", "[]", "UPDATE CHECK: the backend lists no published version of "},
        {"not an array", "1.3.0", R"({"major":1})",
         "UPDATE CHECK: the version list cannot be read"},
        {"nothing above 0.0.0", "1.3.0", "[" + Record(0, 0, 0, "s") + "]",
         "no published version is above 0.0.0"},
        {"unreadable app version", "one.three", "[" + Record(1, 3, 0, "s") + "]",
         "is not a version number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        completed = 0;
        Check(c.app, {200, FakeBackend::Ok(c.result)});
        EXPECT_TRUE(Kelmo::API::KelmoGenericDialog::IsOpen());
        EXPECT_EQ(DialogText("Header"), "API ERROR");
        EXPECT_EQ(DialogText("Body"), "UNKNOW ERROR");
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.errorLine));
        // Neither true nor false is raised: the backend did answer, but the check reached no
        // verdict. Completion is still reported.
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(KelmoAPI::Connected());
        EXPECT_EQ(completed, 1);
        // Only OK is offered, and it takes the message away: a message left
        // up would drop every later dialog of the connection flow.
        EXPECT_FALSE(e.FindObjectIncludingInactive("DialogPanel")
                         ->FindChild("CancelButton")
                         ->ActiveInHierarchy());
        ASSERT_TRUE(testsupport::PressDialogButton("OkButton"));
        EXPECT_FALSE(Kelmo::API::KelmoGenericDialog::IsOpen());
        KelmoAPI::onConnectionEvent.Remove(token);
    }
}

TEST_F(UpdateCheckTest, AnUnreachableBackendRaisesFalseThenRetryComesBack) {
    Check("1.3.0", {503, "down"});
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "CONNECTION TO API FAIL!!"));
    EXPECT_EQ(events, std::vector<bool>{false});
    EXPECT_FALSE(KelmoAPI::Connected());
    EXPECT_EQ(completed, 1);

    // The reply is swapped before Retry() sends the check again. The events are not cleared here,
    // so the list grows from {false} to {false, true}, and completed counts both rounds.
    web.api["applicationUpdateCheck"] = {200, FakeBackend::Ok("[" + Record(1, 3, 0, "s") + "]")};
    KelmoAPI::Retry();
    e.Step();
    EXPECT_EQ(events, (std::vector<bool>{false, true}));
    EXPECT_TRUE(KelmoAPI::Connected());
    EXPECT_EQ(completed, 2);

    // Lost again: the state follows, after the handlers saw the old one.
    web.api["applicationUpdateCheck"] = {503, "down"};
    KelmoAPI::Retry();
    e.Step();
    EXPECT_EQ(events, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(connectedDuringEvent) << "handlers run before the state changes";
    EXPECT_FALSE(KelmoAPI::Connected());
}

// A retry pressed on a dialog whose request the client refuses at once (an
// address it cannot use) must leave the failure's new dialog open: the
// press closes its own dialog after the callback.
TEST_F(UpdateCheckTest, ARetryRefusedAtOnceKeepsTheDialogItsFailureOpens) {
    using Kelmo::API::DialogResponse;
    using Kelmo::API::KelmoGenericDialog;
    Check("1.3.0", {503, "down"});
    ASSERT_EQ(events, std::vector<bool>{false});
    int opened = 0;
    // Counts the attempts to open, not the dialogs that appear: a dropped Open would raise the
    // count too, which is why IsOpen() is checked at the end.
    const auto offerRetry = [&] {
        ++opened;
        KelmoGenericDialog::Open(
            [](DialogResponse r) {
                if (r == DialogResponse::OK) KelmoAPI::Retry();
            },
            true, true, true, "ERROR", "CONNECTION FAIL", "RIPROVA", "ANNULLA");
    };
    // Opens a new offer on each failure, as a connection flow would.
    const int offer = KelmoAPI::onConnectionEvent.Add([&](bool s) {
        if (!s) offerRetry();
    });
    // The first failure was raised before the handler above existed, so the first offer is opened
    // by hand and brings the count to 1.
    offerRetry();
    e.Step();
    // From here the client refuses the address at once, so the retry fails without a request under
    // way.
    engine::DeploySettings::Set("apiBaseUrl", "ftp://127.0.0.1/kelmoApi/");
    // The press runs Retry() while its own dialog is still up. A failure raised within that call
    // would have its new dialog dropped, so it has to arrive only after the press has closed the
    // old one.
    ASSERT_TRUE(testsupport::PressDialogButton("OkButton"));
    // Several steps leave room for the delayed failure, and would also bring out a second,
    // unwanted one.
    for (int i = 0; i < 3; ++i) e.Step();
    // The handler refers to locals of this test, so it must go before they do.
    KelmoAPI::onConnectionEvent.Remove(offer);
    EXPECT_EQ(events, (std::vector<bool>{false, false}));
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(KelmoGenericDialog::IsOpen());
}

TEST_F(UpdateCheckTest, ARefusedOrUnreadableAnswerLogsWhyTheCheckFailed) {
    struct Case {
        const char* what;
        std::string body;
        const char* reason;
    };
    // These answers come with status 200 but hold no usable result, and are treated like a lost
    // connection: a warning and a false event, with no version compared. The error line carries
    // the backend's own words, or a stock reason when it gave none.
    const Case cases[] = {
        {"refused", R"({"result":null,"success":false,"error":"closed for the night"})",
         "UPDATE CHECK: no usable answer: closed for the night"},
        {"refused without a reason", R"({"success":false})",
         "UPDATE CHECK: no usable answer: the backend gave no reason"},
        {"not JSON", "<html>maintenance</html>",
         "UPDATE CHECK: no usable answer: the answer is not a result record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        // The warning is the same in each row, so an old one would satisfy the check below.
        log->Clear();
        Check("1.3.0", {200, c.body});
        EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "CONNECTION TO API FAIL!!"));
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.reason));
        EXPECT_EQ(events, std::vector<bool>{false});
        KelmoAPI::onConnectionEvent.Remove(token);
    }
}

TEST_F(UpdateCheckTest, WithoutHandlersNoAnswerChangesTheState) {
    Check("1.3.0", {200, FakeBackend::Ok("[" + Record(1, 3, 0, "s") + "]")}, false);
    EXPECT_TRUE(log->Contains("APPLICATION IS UPDATED"));
    // The check found the app up to date, yet the state stays false: it follows an answer only if
    // the event has a handler.
    EXPECT_FALSE(KelmoAPI::Connected());

    // The other direction: with the state at true and no handler, a lost network does not bring it
    // down either.
    web.api["applicationUpdateCheck"] = {0, "", true};
    KelmoAPI::Disconnect();  // sets the state to true
    ASSERT_TRUE(KelmoAPI::Connected());
    KelmoAPI::Retry();
    e.Step();
    EXPECT_TRUE(KelmoAPI::Connected());
    // Shows that the retry really ran to its end, so the unchanged state is not due to a request
    // that never went out.
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(web.CountTo("applicationUpdateCheck"), 2u);
    // The device text sets only a version, so the expected identifier is read from the application
    // instead of being written out.
    EXPECT_EQ(web.seen.back()->Body(),
              "bundleIdentifier=" + engine::Application::Identifier() + "&platform=android");
}

// Static calls must survive a missing instance: they do nothing but log an error naming the call.
// For the two Show calls the line also carries the text that was lost.
TEST(StaticCallsWithoutAnInstance, AreDroppedWithTheReason) {
    struct Case {
        const char* line;
        // A plain function pointer, so the lambdas can capture nothing; each clears the static
        // self pointer first, whatever earlier tests left in it.
        void (*call)();
    } cases[] = {
        {"KelmoAPI.Retry dropped: no KelmoAPI in the scene",
         [] {
             KelmoAPI::self = nullptr;
             KelmoAPI::Retry();
         }},
        {"KelmoGenericDialog.Close dropped: no dialog in the scene",
         [] {
             Kelmo::API::KelmoGenericDialog::self = nullptr;
             Kelmo::API::KelmoGenericDialog::Close();
         }},
        {"KelmoAPI.Disconnect dropped: no KelmoAPI in the scene",
         [] {
             KelmoAPI::self = nullptr;
             KelmoAPI::Disconnect();
         }},
        {"KelmoGenericDialog.ShowMessage dropped: no dialog in the scene for: UPDATE FAIL",
         [] {
             Kelmo::API::KelmoGenericDialog::self = nullptr;
             Kelmo::API::KelmoGenericDialog::ShowMessage("UPDATE FAIL");
         }},
        {"KelmoGenericDialog.ShowHeader dropped: no dialog in the scene for: ERROR",
         [] {
             Kelmo::API::KelmoGenericDialog::self = nullptr;
             Kelmo::API::KelmoGenericDialog::ShowHeader("ERROR");
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each row keeps one call's error from passing for another's.
        engine::ScopedLogCapture log;
        engine::Engine e;
        c.call();
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.line));
    }
}
