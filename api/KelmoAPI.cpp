/*
 * Asks the backend for the app's published versions and records whether a newer one exists. Start
 * and Retry both lead to CheckAPIConnection, whose answer arrives in CheckForUpdate; that picks
 * the newest record and stores the store link and update flag in StaticData. The static calls
 * reach the component through self, which Awake sets, and without one they log an error or report
 * not connected.
 */
#include "api/KelmoAPI.h"

#include "api/KelmoAPIConnection.h"
#include "api/KelmoGenericDialog.h"
#include "api/StringUtility.h"
#include "app/StaticData.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"

namespace Kelmo::API {

void KelmoAPI::Awake() {
    self = this;
}

void KelmoAPI::Start() {
    // The deployment's store page until an answer names the newest release's.
    StaticData::linkStore = StaticData::StoreLink();
    // Comes after the default link is set; in the other order the default could overwrite a link
    // the answer had stored.
    CheckAPIConnection();
    engine::Log::Info("VERSION :" + engine::Application::Version());
}

bool KelmoAPI::Connected() {
    KelmoAPI* api = self;
    return api && api->connected;
}

void KelmoAPI::Retry() {
    KelmoAPI* api = self;
    if (!api) {
        engine::Log::Error("KelmoAPI.Retry dropped: no KelmoAPI in the scene to check the update");
        return;
    }
    api->CheckAPIConnection();
}

void KelmoAPI::Disconnect() {
    KelmoAPI* api = self;
    if (!api) {
        engine::Log::Error(
            "KelmoAPI.Disconnect dropped: no KelmoAPI in the scene to mark connected");
        return;
    }
    api->connected = true;
}

void KelmoAPI::CheckAPIConnection() {
    engine::Ref<KelmoAPI> me = this;
    // The callback holds a Ref instead of the bare this pointer, and drops the answer when that
    // Ref yields null.
    KelmoAPIConnection::AppUpdateCheck([me](const JsonResult& result) {
        if (KelmoAPI* api = me) api->CheckForUpdate(result);
    });
}

const ApplicationDatabaseConfig* KelmoAPI::LastVersion(
    const std::vector<ApplicationDatabaseConfig>& list) {
    // Starting at 0.0.0 with a strict comparison means a list with nothing above it gives null,
    // and of two equal highest versions the first wins. The result points into the list, so it is
    // valid only while the list lives unchanged.
    VersionNumber best(0, 0, 0);
    const ApplicationDatabaseConfig* found = nullptr;
    for (const auto& record : list)
        if (record.version() > best) {
            best = record.version();
            found = &record;
        }
    return found;
}

void KelmoAPI::UpdateCheckFailed(const std::string& reason) {
    engine::Log::Error("UPDATE CHECK: " + reason);
    // The dialog shows a fixed text; the actual reason goes only to the log.
    KelmoGenericDialog::Open([](DialogResponse) {}, true, false, true, "API ERROR", "UNKNOW ERROR",
                             std::nullopt, std::nullopt);
}

void KelmoAPI::CheckForUpdate(const JsonResult& result) {
    if (!result.success) {
        engine::Log::Warning("CONNECTION TO API FAIL!!");
        // The transport logs nothing for an answer that arrived but says
        // success false (or is not a result record), and its failure line
        // does not name the call: this is where the reason gets its context.
        engine::Log::Error(
            "UPDATE CHECK: no usable answer: " +
            (result.error.empty() ? std::string("the backend gave no reason") : result.error));
        if (onConnectionEvent.HasHandlers()) {
            onConnectionEvent.Raise(false);
            connected = false;
        }
        // This path returns early, so it needs its own completion call; the other outcomes share
        // the one at the end.
        onCheckUpdateCompleted.Invoke();
        return;
    }

    AppVersionHistory history;
    std::string error;
    const std::string appVersion = engine::Application::Version();
    std::optional<VersionNumber> running = StringUtility::Version(appVersion);
    const ApplicationDatabaseConfig* newest = nullptr;
    // The order of these tests matters: each one rules out a case the next relies on, and the last
    // branch can use newest and running only because both were checked.
    if (!AppVersionHistory::Read(result.result, history, error)) {
        UpdateCheckFailed("the version list cannot be read: " + error);
    } else if (history.collection.empty()) {
        UpdateCheckFailed("the backend lists no published version of " +
                          engine::Application::Identifier());
    } else if (!(newest = LastVersion(history.collection))) {
        UpdateCheckFailed("no published version is above 0.0.0");
    } else if (!running) {
        UpdateCheckFailed("the app's version \"" + appVersion + "\" is not a version number");
    } else {
        // The link is replaced even when the app is up to date, while a failed check leaves the
        // earlier one in place.
        StaticData::linkStore = newest->updateUrl;
        if (newest->version() > *running) {
            // The largest differing part picks the message: from 1.4.2, a release 2.0.0 is major,
            // 1.5.0 is minor and 1.4.3 gets the plain text.
            if (newest->major > StringUtility::Major(appVersion))
                engine::Log::Warning("APPLICATION NEED MAJOR UPDATE");
            else if (newest->minor > StringUtility::Minor(appVersion))
                engine::Log::Warning("APPLICATION NEED MINOR UPDATE");
            else
                engine::Log::Warning("APPLICATION NEED UPDATE");
            StaticData::newUpdate = true;
        } else {
            engine::Log::Info("APPLICATION IS UPDATED");
            StaticData::newUpdate = false;
            if (onConnectionEvent.HasHandlers()) {
                onConnectionEvent.Raise(true);
                connected = true;
            }
        }
    }
    onCheckUpdateCompleted.Invoke();
}

}  // namespace Kelmo::API

// The registered names are strings of their own, so renaming a C++ member does not change them.
MORAVEL_COMPONENT(Kelmo::API::KelmoAPI, "Kelmo.API.KelmoAPI", engine::Component) {
    t.Field("onCheckUpdateCompleted", &Kelmo::API::KelmoAPI::onCheckUpdateCompleted);
    t.Op("CheckAPIConnection", &Kelmo::API::KelmoAPI::CheckAPIConnection);
}
