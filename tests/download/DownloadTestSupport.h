/*
 * Lets a test run the download manager's start against canned answers and look at what it left on
 * disk and on screen. SetUp points the engine's shared folders and settings at the test's own, the
 * test fills web with answers, and Start then loads the scene and steps one frame. Answers
 * therefore have to be registered before Start if that first frame is to find them. A held
 * transfer stays open until Release completes it, which lets a test look at the state in between.
 */
#pragma once
// A start-up scene with the backend client, the dialog, the download
// manager and the connection flow, a data folder of its own and an
// in-memory backend.
#include <filesystem>
#include <string>

#include "api/KelmoAPI.h"
#include "download/DownloadManager.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/platform/StoredSettings.h"
#include "support/DialogScene.h"
#include "support/FakeBackend.h"

namespace downloadtest {

// Builds one catalogue record as JSON text, on the same host that Serve and Hold register files
// under. Values go in unescaped, so a quote in one would break the JSON. Entry("u1", "2", "a.png",
// 5) has the version as the string "2" but the size as the number 5.
inline std::string Entry(const std::string& uuid, const std::string& version,
                         const std::string& name, uint32_t size,
                         const std::string& mime = "image/png") {
    return R"({"UUID":")" + uuid + R"(","path":"https://cdn.test/)" + name + R"(","version":")" +
           version + R"(","mime_type":")" + mime + R"(","size":)" + std::to_string(size) + "}";
}

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running side by side, the counter the tests
        // within one of them.
        folder = std::filesystem::temp_directory_path() /
                 ("moravel-dl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
        engine::Files::SetDataFolder(folder);
        engine::StoredSettings::OpenInMemory();
        engine::DeploySettings::Set("apiBaseUrl", testsupport::FakeBackend::kBase);
        ASSERT_TRUE(engine::Device::LoadFromText(R"({"app": {"version": "1.3.0"}})"));
    }
    void TearDown() override {
        engine::Files::ResetFolders();
        engine::Device::Reset();
        engine::DeploySettings::Reset();
        std::filesystem::remove_all(folder);
    }
    // Loads the scene; the first frame runs the update check and the manager's start.
    void Start(bool withFlow = true) {
        // The fragment starts with its own comma because it is appended to the last dialog object;
        // without the flow the empty string leaves the array valid.
        std::string flow =
            withFlow ? R"(, {"name": "Flow", "components": [{"type": "ConnectionHelper", "fields": {
              "progressPanel": "Progress", "ComponentList": ["MainControls"], "manager": "Manager", "label": "Progress/Label"}},
              {"type": "EventListener"}]},
            {"name": "Progress", "active": false, "children": [{"name": "Label", "components": [{"type": "UI.Text"}]},
               {"name": "Bar", "components": [{"type": "UI.Scrollbar", "fields": {"size": 0}}, {"type": "UI_ProgressBar", "fields": {"download": "Manager"}}]}]},
            {"name": "MainControls", "active": false})"
                     : "";
        e.LoadSceneFromText("D", R"({"objects": [{"name": "Api", "components": [
            {"type": "Kelmo.API.KelmoAPIConnection"}, {"type": "Kelmo.API.KelmoAPI"}]},
            {"name": "Manager", "components": [{"type": "DownloadManager"}]}, )" +
                                     testsupport::DialogObjects() + flow + "]}");
        e.Step();
    }
    // Dereferences the manager's static self, so it is for use after Start has loaded the scene.
    DownloadManager& Manager() { return *DownloadManager::self.Get(); }
    // A missing catalogue and an empty one both read as "".
    std::string Catalogue() {
        return engine::Files::ReadAll(folder / "JsonContentDatabase.json").value_or("");
    }
    void Hold(const std::string& name, const std::string& body) {
        web.files["https://cdn.test/" + name] = {200, body, false, true};
    }
    void Serve(const std::string& name, const std::string& body, long status = 200) {
        web.files["https://cdn.test/" + name] = {status, body};
    }
    // Completes the held transfer of `name`.
    bool Release(const std::string& name, const std::string& body, long status = 200) {
        // Completes the first match only and returns at once, so two held transfers of one name
        // need two calls; false means none was pending.
        for (auto& r : web.Pending())
            if (r->Url() == "https://cdn.test/" + name) {
                r->Complete(status, body);
                return true;
            }
        return false;
    }
    // False for an object that does not exist as well as for a hidden one.
    bool Shown(const std::string& name) {
        auto* o = e.FindObjectIncludingInactive(name);
        return o && o->ActiveInHierarchy();
    }
    std::string DialogText(const std::string& child) {
        return e.FindObjectIncludingInactive("DialogPanel")
            ->FindChild(child)
            ->GetComponent<engine::Text>()
            ->text;
    }

    std::filesystem::path folder;
    engine::Engine e;
    testsupport::FakeBackend web;
    engine::ScopedLogCapture log;
    static inline int counter = 0;
};

}  // namespace downloadtest
