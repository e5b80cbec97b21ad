#pragma once
// Keeps the local content in step with the backend: identifies the device,
// fetches the configuration's content list, compares it with the local
// catalogue, and on confirmation downloads what is new, up to four files at
// a time, writing each file and the catalogue as it goes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/ContentData.h"
#include "engine/core/Component.h"
#include "engine/core/Event.h"
#include "engine/core/ObjectDB.h"
#include "engine/core/Task.h"

namespace engine {
class WebRequest;
}

namespace Kelmo::API {
class JsonResult;
}

class DownloadManager : public engine::Component {
public:
    using AllContents = Kelmo::API::AllContents;
    using ContentData = Kelmo::API::ContentData;
    using JsonUUID = Kelmo::API::JsonUUID;

    AllContents allOnlineContents;
    AllContents allOfflineContents;
    JsonUUID Os_UUID;
    JsonUUID App_UUID;
    JsonUUID User_UUID;
    JsonUUID Configuration_UUID;
    uint64_t overallSize = 0;
    uint64_t leftSize = 0;
    int allDownloadCount = 0;
    static inline engine::Ref<DownloadManager> self;
    float timeOut = 0;
    // true: the run finished without warnings.
    static inline engine::Event<bool> onContendDownload;
    // true: the queue holds at least one entry.
    static inline engine::Event<bool> onContentUpdate;

    static bool DownloadMandatory();
    static int GetAppDownloadStatus();
    static void Retry();
    static void ConfirmDownload();

    engine::Task UpdateProcess();
    engine::Task GetOnlineConfiguration();
    engine::Task DownloadContent(AllContents queueDownload);
    engine::Task Download(ContentData content, std::shared_ptr<AllContents> downloadedContent,
                          int attempt = 1);

    void GetOsUUID();
    void GetAppUUID();
    void GetUserUUID();
    void GetConfigurationUUID();
    void GetOnlineContentList();
    void GetOfflineContentList();

    static bool HandlerError(const std::string& body, long responseCode);
    void OnConnectionEvent(bool succes);

    // Read-outs for the flow and for tests.
    const AllContents& Queue() const { return QueueDownloads; }
    int CuncurrentDownloads() const { return cuncurrentDownloads; }
    static const std::vector<std::shared_ptr<engine::WebRequest>>& LocalRequests() {
        return localRequests;
    }
    // Where a content file of the backend may be written: none (logged at
    // error level with the entry and the offending text) when its MIME type
    // or file name would leave the persistent data folder.
    static std::optional<std::string> SafeContentPath(const ContentData& content);

protected:
    void OnEnable() override;
    void OnDisable() override;
    void Start() override;

private:
    // Reads one identification answer into `target`; a failed call or an
    // unreadable identifier is counted as a failure of the process.
    void ReadUUID(const Kelmo::API::JsonResult& result, const char* label, const char* call,
                  JsonUUID& target, int process);
    // Counts a failed request of `process` (an update process's number);
    // one of an earlier process is only logged.
    void RequestFailed(const std::string& call, const std::string& reason, int process);
    // Asks for the catalogue file to be rewritten with `list` (a run's
    // stored files); gives the rewrite to wait for (m_CatalogueSaved or
    // m_CatalogueFailed reaching it).
    uint64_t SaveCatalogue(std::shared_ptr<AllContents> list);
    engine::Task WriteCatalogue(uint64_t run);
    // Ends a process that cannot go on, so the flow can offer its retry.
    void EndProcessWithFailure();

    int cuncurrentDownloads = 0;
    int maxCuncurrentDownload = 4;
    int firstDownloadDone = -1;
    AllContents QueueDownloads;
    static inline std::vector<std::shared_ptr<engine::WebRequest>> localRequests;

    // Failed requests of the identification family, ever; a process fails
    // when the count grows while it waits.
    int m_RequestFailures = 0;
    int m_Process = 0;  // the update process under way, counted from 1
    // The last update process ended for a failed request, or the last run
    // with warnings, and none has started since: the next connection starts
    // one.
    bool m_ProcessFailed = false;
    bool m_RunWarnings = false;
    int m_MaxAttempts = 5;
    int m_ConnectionToken = 0;
    std::shared_ptr<AllContents> m_CatalogueList;
    std::unique_ptr<Kelmo::API::CatalogueText> m_CatalogueText;
    uint64_t m_CatalogueRun = 0;
    uint64_t m_CatalogueWanted = 0;
    uint64_t m_CatalogueSaved = 0;
    uint64_t m_CatalogueFailed = 0;
    bool m_CatalogueWriting = false;
    bool m_Registered = false;
};
