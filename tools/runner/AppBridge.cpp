/*
 * Sets up the platform layer for a run, lets a visitor script act on the app, and watches the app
 * frame by frame. ConfigurePlatform comes first, because it settles assets, settings, identity and
 * device; OpenAppFolders then makes, locks and opens the folders on disk. Script actions and
 * AfterFrame both write to the one RunStats object behind Stats(), which the demo reads after its
 * run to print a summary. Both setup functions stop at the first failure, return false and leave
 * the reason in error.
 */
#include "tools/runner/AppBridge.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "analytics/Datacollector.h"
#include "api/KelmoGenericDialog.h"
#include "app/MoravelAppData.h"
#include "download/DownloadManager.h"
#include "engine/ar/AR.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/platform/FolderLock.h"
#include "engine/platform/Input.h"
#include "engine/platform/StoredSettings.h"
#include "engine/ui/UI.h"
#include "engine/web/WebClient.h"
#include "tools/runner/VisitorScript.h"

namespace runner {

// The object is built on the first call and lives until the process ends, so its totals add up
// over everything the process runs. Callers get a reference to the shared object, not a copy.
RunStats& Stats() {
    static RunStats stats;
    return stats;
}

namespace {

// An absent key yields the fallback. A present one must hold an array with at least three numbers,
// read in order.
engine::Vector3 Vec3(const json& a, const char* key, engine::Vector3 fallback) {
    if (!a.contains(key)) return fallback;
    return {a[key][0].get<float>(), a[key][1].get<float>(), a[key][2].get<float>()};
}

// Each action returns true when it was carried out; on a refusal it returns false and puts the
// reason in why.
void RegisterAppActions() {
    VisitorScript::RegisterAction("dialog", [](const json& a, std::string& why) {
        auto* dialog = Kelmo::API::KelmoGenericDialog::self.Get();
        if (!dialog || !Kelmo::API::KelmoGenericDialog::IsOpen()) {
            why = "no dialog is open";
            return false;
        }
        // Pressed as the visitor would, so a button the dialog hides cannot be answered.
        const std::string which = a.get<std::string>();
        // Only the exact text "OK" picks the OK button; every other value picks cancel.
        engine::Text* label =
            which == "OK" ? dialog->okButtonText.Get() : dialog->cancelButtonText.Get();
        // The dialog exposes its labels, not its buttons, so the button is looked up on the
        // label's parent object. A null at any step ends in the same refusal as a press that
        // fails.
        engine::Object* holder = label ? label->GetObject()->Parent() : nullptr;
        auto* button = holder ? holder->GetComponent<engine::Button>() : nullptr;
        if (!button || !button->Press()) {
            why = "the dialog shows no " + which + " button";
            return false;
        }
        // Recorded only after the press succeeded, so refused answers never reach the summary.
        Stats().dialogsAnswered.push_back(which);
        return true;
    });
    VisitorScript::RegisterAction("back", [](const json&, std::string&) {
        engine::Input::PressBack();
        return true;
    });
    VisitorScript::RegisterAction("marker", [](const json& a, std::string& why) {
        // With no camera tracking, a report would wait unseen and surface in whatever AR
        // scene opens later, long after the visitor's moment.
        bool tracking = false;
        for (auto* m : engine::Engine::Get().FindObjectsOfType<engine::ARTrackedImageManager>())
            tracking = tracking || m->IsActiveAndEnabled();
        if (!tracking) {
            why = "no image tracking is running (no active tracked-image manager)";
            return false;
        }
        std::string c = a.value("change", "added");
        // A missing change means Added, but a word other than "added" or "updated" falls through
        // to Removed. The state below works alike: missing means Tracking, an unknown word means
        // None.
        auto change = c == "added"     ? engine::TrackedImageChange::Added
                      : c == "updated" ? engine::TrackedImageChange::Updated
                                       : engine::TrackedImageChange::Removed;
        std::string s = a.value("state", "Tracking");
        auto state = s == "Tracking"  ? engine::TrackingState::Tracking
                     : s == "Limited" ? engine::TrackingState::Limited
                                      : engine::TrackingState::None;
        engine::Vector2 size{0.21f, 0.297f};
        if (a.contains("size")) size = {a["size"][0].get<float>(), a["size"][1].get<float>()};
        engine::Quaternion rot;
        if (a.contains("rotation"))
            rot = {a["rotation"][0].get<float>(), a["rotation"][1].get<float>(),
                   a["rotation"][2].get<float>(), a["rotation"][3].get<float>()};
        engine::ScriptedImageProvider::Report(a["image"].get<std::string>(), change, state, size,
                                              Vec3(a, "position", {0, 0, 0.5f}), rot);
        return true;
    });
}

}  // namespace

bool ConfigurePlatform(const RunOptions& o, std::string& error) {
    RegisterAppActions();
    std::string assets = o.assets.empty() ? std::string(MORAVEL_DEFAULT_ASSETS) : o.assets;
    engine::Files::SetAssetsFolder(assets);
    if (!engine::DeploySettings::Load(assets)) {
        error = "The deployment settings could not be read from " + assets + "/settings.json";
        // A copied binary looks for the assets of the tree it was built in.
        if (o.assets.empty())
            error += " (the assets folder of this build; give another with --assets)";
        return false;
    }
    for (auto& s : o.settings) {
        // A misspelt name is set, and nothing reads it: the run went on with
        // the packaged value and never said so.
        const std::string name = s.substr(0, s.find('='));
        // Without an '=' find gives npos and name becomes the whole argument, so the '=' is tested
        // separately. "apiBaseUrl=x" gives the name "apiBaseUrl"; malformed arguments get no
        // warning here.
        if (s.find('=') != std::string::npos && !name.empty() && !engine::DeploySettings::Has(name))
            engine::Log::Warning("--setting " + name + ": " + assets +
                                 "/settings.json has no setting of that name; it is set, but "
                                 "only what asks for that exact name reads it");
        if (!engine::DeploySettings::SetFromArgument(s)) {
            if (s.find('=') == std::string::npos || name.empty())
                error = "--setting expects NAME=VALUE, got \"" + s + "\"";
            else
                error = "--setting " + name + ": its name and value must be UTF-8 text";
            return false;
        }
    }
    // Both given, --backend won and the address set with --setting was dropped unseen.
    for (auto& s : o.settings)
        if (!o.backend.empty() && s.rfind("apiBaseUrl=", 0) == 0) {
            error = "--backend " + o.backend + " and --setting " + s +
                    " both name the backend API; give one of them";
            return false;
        }
    // Applied after the --setting loop and before the identity and web client are set up, so
    // whatever reads apiBaseUrl from here on sees this address.
    if (!o.backend.empty()) engine::DeploySettings::Set("apiBaseUrl", o.backend);
    engine::PackagedIdentity identity;
    // Read after the overrides, so a --setting for bundleIdentifier changes the identity too. If
    // the app data asset does not load, version keeps the default of PackagedIdentity.
    identity.identifier = engine::DeploySettings::Get("bundleIdentifier", "com.kelmo.moravel");
    if (auto asset = MoravelAppData::Load("MoravelAppData")) identity.version = asset->APP_VERSION;
    engine::Device::SetPackagedIdentity(identity);
    if (!o.device.empty() && !engine::Device::Load(o.device)) {
        error = "The device profile " + o.device + " could not be used";
        return false;
    }
    // The client takes the deployment's settings when it is first made, which
    // may have been before this run's overrides were read: set them again.
    auto& web = engine::WebClient::Current();
    web.SetCaBundle(engine::DeploySettings::Get("caBundle", ""));
    web.SetConnectTimeoutSeconds(engine::DeploySettings::GetDouble("connectTimeoutSeconds", 30, 0));
    web.SetStallTimeoutSeconds(engine::DeploySettings::GetDouble("stallTimeoutSeconds", 60, 0));
    // All three must hold: not a fast run, standard output on a terminal, and no CI variable. CI
    // counts as soon as it is set, even to an empty value.
    engine::Device::SetInteractive(!o.fast && ::isatty(STDOUT_FILENO) && !std::getenv("CI"));
    return true;
}

bool OpenAppFolders(const RunOptions& o, std::string& error) {
    if (!o.dataDir.empty()) engine::Files::SetDataFolder(o.dataDir);
    if (!o.settingsDir.empty()) engine::Files::SetSettingsFolder(o.settingsDir);
    // Checked before either is made: a settings folder named by a file was
    // refused only after the data folder had been created for nothing.
    for (const auto& [which, folder] : {std::pair{"data", engine::Files::DataFolder()},
                                        std::pair{"settings", engine::Files::SettingsFolder()}}) {
        std::error_code ec;
        // With an error code, exists returns false when the path cannot be examined, so such a
        // folder passes here and is left to the creation step.
        if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
            error = std::string("The ") + which + " folder " + folder.string() +
                    " is not a folder (a file of that name is in the way)";
            return false;
        }
    }
    if (!engine::Files::CreateFolders(engine::Files::DataFolder()) ||
        !engine::Files::CreateFolders(engine::Files::SettingsFolder())) {
        error = "The data or settings folder could not be created";
        return false;
    }
    // Held until the process ends: see FolderLock. A demo and a run, or two
    // runs, on one folder would each drop what the other saved.
    static std::vector<std::unique_ptr<engine::FolderLock>> claimed;
    // The list is static, so locks from an earlier call are dropped before the folders are claimed
    // again.
    claimed.clear();
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"data", engine::Files::DataFolder()}, {"settings", engine::Files::SettingsFolder()}};
    for (const auto& [which, folder] : folders) {
        std::error_code ec;
        // Both options may name one folder, which needs one lock only. The comparison is of the
        // folders themselves, not their spelling: "/x" and "/x/." count as the same.
        if (!claimed.empty() && std::filesystem::equivalent(folder, folders[0].second, ec))
            continue;
        std::string why;
        auto lock = engine::FolderLock::Acquire(folder, why);
        if (!lock) {
            error = std::string("The ") + which + " folder " + why;
            // The hint depends on the wording FolderLock puts in why; if that phrase changes, the
            // advice vanishes. The option name is built from which, giving --data-dir or
            // --settings-dir.
            if (why.find(" is in use by ") != std::string::npos)
                error += std::string(
                             ": another app runs on it, and two at once would overwrite "
                             "each other's analytics and settings; end the other one, or "
                             "give this one a --") +
                         which + "-dir of its own";
            return false;
        }
        claimed.push_back(std::move(lock));
    }
    // Opened only once the folder is claimed, so another run holding the lock is found before its
    // settings are touched.
    if (!engine::StoredSettings::Open(engine::Files::SettingsFolder())) {
        error = "The stored settings could not be opened in " +
                engine::Files::SettingsFolder().string();
        return false;
    }
    engine::Log::Info("Data folder: " + engine::Files::DataFolder().string());
    engine::Log::Info("Settings folder: " + engine::Files::SettingsFolder().string());
    return true;
}

namespace {
std::shared_ptr<engine::ConsoleSink> g_ProgressConsole;

// Units are decimal: 1500000 bytes gives "1.5 MB" and 0 gives "0.0 kB". The unit is chosen before
// rounding, so 999999 bytes prints as "1000.0 kB".
std::string Megabytes(uint64_t bytes) {
    char buf[32];
    if (bytes < 1000 * 1000)
        std::snprintf(buf, sizeof buf, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buf;
}
}  // namespace

// Shares ownership of the console; passing null turns the progress bar off.
void SetProgressConsole(std::shared_ptr<engine::ConsoleSink> console) {
    g_ProgressConsole = std::move(console);
}

// Compares the present state with statics kept from the previous call, so a dialog or download
// that starts and ends between two calls is not seen.
void AfterFrame(engine::Engine& engine) {
    // A dialog that opens is counted once, with what it says.
    static bool wasOpen = false;
    bool open = Kelmo::API::KelmoGenericDialog::IsOpen();
    if (open && !wasOpen) {
        auto* d = Kelmo::API::KelmoGenericDialog::self.Get();
        std::string header = d && d->header ? d->header->text : "";
        std::string body = d && d->bodyMessage ? d->bodyMessage->text : "";
        Stats().dialogsShown.push_back(header + ": " + body);
    }
    wasOpen = open;
    // Download runs: sizes as the manager announces them.
    static bool running = false;
    static uint64_t overall = 0;
    static double startedAt = 0;
    auto* m = DownloadManager::self.Get();
    bool busy = m && m->overallSize > 0 && m->leftSize > 0;
    if (busy && !running) {
        running = true;
        startedAt = engine.RealSeconds();
    }
    // Keeps the last size above zero, so the total is still known if the manager has reset its
    // size, or is gone, when the run's end is noticed.
    if (m && m->overallSize > 0) overall = m->overallSize;
    static int filesInRun = 0;
    // The count is taken as files still to go, so its peak stands for the run's total. With a peak
    // of 12 and 5 left, the bar shows 7/12 files.
    if (running && m) filesInRun = std::max(filesInRun, m->allDownloadCount);
    // Totals are added only when a run ends: 5000000 bytes between 10.0 s and 12.5 s add 5000000
    // and 2.5. The peak is reset so the next run starts from its own count.
    if (running && !busy) {
        running = false;
        Stats().bytesDownloaded += overall;
        Stats().downloadSeconds += engine.RealSeconds() - startedAt;
        filesInRun = 0;
    }
    if (g_ProgressConsole) {
        std::string status;
        if (running && m && m->overallSize > 0) {
            // The sizes are unsigned, so the min keeps a leftSize above overallSize from wrapping
            // round; done is then 0.
            uint64_t done = m->overallSize - std::min(m->leftSize, m->overallSize);
            int width = 30;
            // Rounded down: 50 of 120 bytes is 12.5 cells and draws 12.
            int filled = static_cast<int>(width * static_cast<double>(done) /
                                          static_cast<double>(m->overallSize));
            int filesDone = filesInRun - m->allDownloadCount;
            status = "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " +
                     Megabytes(done) + " / " + Megabytes(m->overallSize) + ", " +
                     std::to_string(filesDone) + "/" + std::to_string(filesInRun) + " files";
        }
        // Outside a run the status is empty text, so the finished bar is replaced.
        g_ProgressConsole->SetStatus(status);
    }
}

bool AppWorkPending() {
    return Kelmo::API::Datacollector::UploadInFlight();
}

// True says only that the last save is not marked as failed.
bool AppWorkSaved() {
    return !Kelmo::API::Datacollector::LastSaveFailed();
}

void Summarize(const RunOptions&) {}

}  // namespace runner
