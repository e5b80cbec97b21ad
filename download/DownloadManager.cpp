#include "download/DownloadManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "analytics/Datacollector.h"
#include "api/KelmoAPI.h"
#include "api/KelmoAPIConnection.h"
#include "api/StringUtility.h"
#include "basic/ObbExtractor.h"
#include "download/ContentSink.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/FileCommitter.h"
#include "engine/platform/Files.h"
#include "engine/platform/PendingFile.h"
#include "engine/platform/StoredSettings.h"
#include "engine/web/WebClient.h"

using Kelmo::API::JsonResult;
using Kelmo::API::KelmoAPI;
using Kelmo::API::KelmoAPIConnection;
using Kelmo::API::StringUtility;

namespace {

std::string WithoutBrackets(std::string text) {
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == '[' || c == ']'; }),
        text.end());
    return text;
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
}

}  // namespace

// ------------------------------------------------------------------ state

bool DownloadManager::DownloadMandatory() {
    DownloadManager* m = self;
    return m && m->firstDownloadDone == -1;
}

int DownloadManager::GetAppDownloadStatus() {
    DownloadManager* m = self;
    return m ? m->firstDownloadDone : -1;
}

void DownloadManager::Retry() {
    engine::Log::Info("Retry Dowloads");
    DownloadManager* m = self;
    if (!m) {
        engine::Log::Error("DownloadManager.Retry dropped: no download manager has started");
        return;
    }
    m->StartCoroutine(m->UpdateProcess());
}

void DownloadManager::ConfirmDownload() {
    DownloadManager* m = self;
    if (!m) {
        engine::Log::Error(
            "DownloadManager.ConfirmDownload dropped: no download manager has started");
        return;
    }
    m->StartCoroutine(m->DownloadContent(m->QueueDownloads));
}

void DownloadManager::OnEnable() {
    if (m_Registered) return;
    m_ConnectionToken =
        KelmoAPI::onConnectionEvent.Add([this](bool succes) { OnConnectionEvent(succes); });
    m_Registered = true;
}

void DownloadManager::OnDisable() {
    if (!m_Registered) return;
    KelmoAPI::onConnectionEvent.Remove(m_ConnectionToken);
    m_Registered = false;
}

void DownloadManager::OnConnectionEvent(bool succes) {
    if (!succes) return;
    SetEnabled(true);
    if (!m_ProcessFailed) return;
    // The flow's retry after a failed process or run can end at the
    // connection dialog alone (the update check failed too, and its dialog
    // was the one shown, so the failure's own dialog was dropped); that
    // dialog retries only the connection, so without a new process nothing
    // would ever answer it.
    engine::Log::Info(
        "DOWNLOAD MANAGER: connected again after a failed update process or download, starting a "
        "new one");
    StartCoroutine(UpdateProcess());
}

void DownloadManager::Start() {
    engine::Engine::Get().DontDestroyOnLoad(GetObject());
    self = this;
    m_MaxAttempts = engine::DeploySettings::GetInt("downloadMaxAttempts", 5, 1);
    // A run that ended in the middle of a download left its partial file
    // beside the content; nothing would ever read or remove it.
    engine::PendingFile::RemoveLeftovers(engine::Files::DataFolder());
    GetOfflineContentList();
    const std::string& key = KelmoAPI::FirstDownload;
    if (engine::StoredSettings::HasKey(key)) {
        firstDownloadDone = engine::StoredSettings::GetInt(key, -1);
        engine::Log::Info(key + " KEY PRESENT");
    } else {
        firstDownloadDone = -1;
        engine::Log::Warning(key + " KEY NOT FOUND!!!");
    }
    if (firstDownloadDone == -1)
        engine::Log::Warning("First download content folder is Empty");
    else
        engine::Log::Info("First download done succesfully");
    StartCoroutine(UpdateProcess());
}

// --------------------------------------------------------------- catalogue

void DownloadManager::GetOfflineContentList() {
    allOfflineContents = AllContents();
    const std::string path = KelmoAPI::LocalContentDatabase();
    std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        // A catalogue that exists but cannot be read is logged by ReadAll; it
        // is handled as missing, so the first download becomes mandatory.
        allOfflineContents.isDone = true;
        firstDownloadDone = -1;
        engine::StoredSettings::SetInt(KelmoAPI::FirstDownload, -1);
        return;
    }
    AllContents read;
    std::string error;
    if (AllContents::Read(*text, read, error)) {
        allOfflineContents = std::move(read);
    } else {
        // Kept for inspection rather than overwritten by the next save.
        auto kept = engine::Files::KeepAside(path);
        engine::Log::Error("The content catalogue " + path + " cannot be read (" + error +
                           "); kept aside as " + (kept ? kept->string() : std::string("(failed)")) +
                           ", going on with an empty catalogue");
    }
    allOfflineContents.isDone = true;
}

// ---------------------------------------------------------- update process

engine::Task DownloadManager::UpdateProcess() {
    m_ProcessFailed = false;
    auto connected = engine::WaitUntil([] { return KelmoAPI::Connected(); });
    co_await connected;

    ++m_Process;
    const int failuresAtStart = m_RequestFailures;
    if (Configuration_UUID.UUID.empty()) {
        auto configuration = StartCoroutine(GetOnlineConfiguration());
        co_await configuration;
        if (m_RequestFailures != failuresAtStart) {
            EndProcessWithFailure();
            co_return;
        }
    }

    engine::Log::Info("GET Content List");
    GetOnlineContentList();
    GetOfflineContentList();
    auto listed = engine::WaitUntil([this, failuresAtStart] {
        return (allOnlineContents.isDone && allOfflineContents.isDone) ||
               m_RequestFailures != failuresAtStart;
    });
    co_await listed;
    if (m_RequestFailures != failuresAtStart) {
        EndProcessWithFailure();
        co_return;
    }

    engine::Log::Info("Check For UPDATE!!!");
    QueueDownloads = AllContents();
    overallSize = 0;
    allDownloadCount = 0;
    timeOut = 0;
    cuncurrentDownloads = 0;
    auto& queue = QueueDownloads.collection;
    // Looked up, not searched: a catalogue of thousands of entries compared
    // entry by entry with a list as long held the frame for seconds.
    std::unordered_set<std::string> heldKeys;
    for (const ContentData& l : allOfflineContents.collection) heldKeys.insert(l.UUID + l.version);
    std::unordered_map<std::string, size_t> queuedOfUUID;
    for (const ContentData& e : allOnlineContents.collection) {
        engine::Log::Info("SEARCHING FOR :" + e.UUID + " Version :" + e.version);
        const bool held = heldKeys.count(e.UUID + e.version) > 0;
        size_t& queued = queuedOfUUID[e.UUID];
        auto older = queue.rend();
        if (queued > 0)
            older = std::find_if(queue.rbegin(), queue.rend(), [&](const ContentData& q) {
                return q.UUID == e.UUID && e.version.compare(q.version) > 0;
            });
        if (older != queue.rend()) {
            engine::Log::Info("REMOVE " + older->UUID + " VERSION :" + older->version +
                              " FROM QUEUE");
            overallSize -= older->size;
            queue.erase(std::next(older).base());
            --queued;
        }
        if (!held) {
            queue.push_back(e);
            overallSize += e.size;
            ++queued;
        }
    }
    if (queue.empty() && firstDownloadDone == -1 && !allOnlineContents.collection.empty()) {
        // Every listed content is held, yet no run was recorded as complete:
        // the run that saved the last file ended (a crash, a power cut)
        // before it stored its success, or it ended with warnings after
        // saving everything. Left at -1 the download would stay mandatory
        // with nothing left to fetch, and a start without the backend could
        // never be passed.
        engine::Log::Info("First download complete: every listed content is held");
        firstDownloadDone = 1;
        engine::StoredSettings::SetInt(KelmoAPI::FirstDownload, 1);
    }
    co_await engine::WaitForNextFrame();
    onContentUpdate.Raise(!queue.empty());
}

engine::Task DownloadManager::GetOnlineConfiguration() {
    engine::Log::Info("GET UUIDs ");
    const int failuresAtStart = m_RequestFailures;
    if (Os_UUID.UUID.empty()) {
        engine::Log::Info("GET OsUUID!");
        GetOsUUID();
    }
    if (App_UUID.UUID.empty()) {
        engine::Log::Info("GET AppUUID!");
        GetAppUUID();
    }
    if (User_UUID.UUID.empty()) {
        engine::Log::Info("GET UserUUID!");
        GetUserUUID();
    }
    auto identified = engine::WaitUntil([this, failuresAtStart] {
        bool all = !Os_UUID.UUID.empty() && !App_UUID.UUID.empty() && !User_UUID.UUID.empty();
        return all || m_RequestFailures != failuresAtStart;
    });
    co_await identified;
    if (m_RequestFailures != failuresAtStart) co_return;

    engine::Log::Info("GET CONFIGURATION ");
    GetConfigurationUUID();
    auto configured = engine::WaitUntil([this, failuresAtStart] {
        return !Configuration_UUID.UUID.empty() || m_RequestFailures != failuresAtStart;
    });
    co_await configured;
}

void DownloadManager::RequestFailed(const std::string& call, const std::string& reason,
                                    int process) {
    if (process != m_Process) {
        // That process has ended already; counting its answer now would end
        // the one under way, which asked again for itself.
        engine::Log::Warning("DOWNLOAD MANAGER: " + call +
                             " failed after its update process ended: " + reason);
        return;
    }
    engine::Log::Error("DOWNLOAD MANAGER: " + call + " failed: " + reason);
    ++m_RequestFailures;
}

void DownloadManager::EndProcessWithFailure() {
    engine::Log::Error(
        "DOWNLOAD MANAGER: update process ended, the backend did not identify the content");
    m_ProcessFailed = true;
    onContendDownload.Raise(false);
}

void DownloadManager::ReadUUID(const JsonResult& result, const char* label, const char* call,
                               JsonUUID& target, int process) {
    const std::string text = WithoutBrackets(result.result);
    engine::Log::Info(std::string(label) + text);
    if (!result.success) {
        RequestFailed(
            call, result.error.empty() ? std::string("the backend refused the call") : result.error,
            process);
        return;
    }
    JsonUUID read;
    std::string error;
    // Dropping the brackets reads the array's one object, but an extra
    // member of it holding a list ("tags":["a","b"]) loses its brackets too
    // and leaves text that is no JSON; the array is read as it is first.
    if (!JsonUUID::ReadOnlyElement(result.result, read) && !JsonUUID::Read(text, read, error)) {
        RequestFailed(call, "the identifier cannot be read: " + error, process);
        return;
    }
    if (read.UUID.empty()) {
        RequestFailed(call, "the identifier is empty", process);
        return;
    }
    target = read;
}

void DownloadManager::GetOsUUID() {
    engine::Ref<DownloadManager> me = this;
    const int process = m_Process;
    KelmoAPIConnection::GetOsUUID([me, process](const JsonResult& r) {
        if (DownloadManager* m = me)
            m->ReadUUID(r, "OS UUID :", "dataGetOsUUID", m->Os_UUID, process);
    });
}

void DownloadManager::GetAppUUID() {
    engine::Ref<DownloadManager> me = this;
    const int process = m_Process;
    KelmoAPIConnection::GetAppUUID([me, process](const JsonResult& r) {
        if (DownloadManager* m = me)
            m->ReadUUID(r, "APP UUID :", "dataGetAppUUID", m->App_UUID, process);
    });
}

void DownloadManager::GetUserUUID() {
    engine::Ref<DownloadManager> me = this;
    const int process = m_Process;
    KelmoAPIConnection::GetUserUUID([me, process](const JsonResult& r) {
        if (DownloadManager* m = me)
            m->ReadUUID(r, "USER UUID :", "dataGetUserUUID", m->User_UUID, process);
    });
}

void DownloadManager::GetConfigurationUUID() {
    engine::Ref<DownloadManager> me = this;
    const int process = m_Process;
    KelmoAPIConnection::GetConfigurationUUID(
        App_UUID.UUID, Os_UUID.UUID, User_UUID.UUID, [me, process](const JsonResult& r) {
            if (DownloadManager* m = me)
                m->ReadUUID(r, "CONFIGURATION UUID :", "dataGetConfigUUID", m->Configuration_UUID,
                            process);
        });
}

void DownloadManager::GetOnlineContentList() {
    allOnlineContents = AllContents();
    engine::Ref<DownloadManager> me = this;
    const int process = m_Process;
    KelmoAPIConnection::GetContentList(Configuration_UUID.UUID, [me, process](const JsonResult& r) {
        DownloadManager* m = me;
        if (!m) return;
        const std::string text = "{\"collection\":" + r.result + "}";
        engine::Log::Info("All Contents :" + text);
        if (!r.success) {
            m->RequestFailed(
                "dataGetContents",
                r.error.empty() ? std::string("the backend refused the call") : r.error, process);
            return;
        }
        AllContents read;
        std::string error;
        if (r.result.empty() || !AllContents::Read(text, read, error)) {
            m->RequestFailed("dataGetContents",
                             "the content list cannot be read: " +
                                 (r.result.empty() ? std::string("no list") : error),
                             process);
            return;
        }
        m->allOnlineContents = std::move(read);
        m->allOnlineContents.isDone = true;
    });
}

// ---------------------------------------------------------------- download

bool DownloadManager::HandlerError(const std::string& body, long responseCode) {
    return ContentSink::Usable(body, responseCode);
}

std::optional<std::string> DownloadManager::SafeContentPath(const ContentData& content) {
    const std::string name = StringUtility::ExtractNameFromPath(content.path);
    auto refuse = [&](const std::string& what,
                      const std::string& text) -> std::optional<std::string> {
        engine::Log::Error("REFUSED CONTENT " + content.UUID + " VERSION :" + content.version +
                           ": " + what + " \"" + text + "\" would not stay inside the data folder");
        return std::nullopt;
    };
    if (name.empty() || name == "." || name == ".." || HasControlCharacter(name))
        return refuse("file name", name);
    // Each piece of the MIME type becomes a folder: none may be empty, "."
    // or "..", and it may not start with "/" (absolute).
    if (content.mime_type.empty() || HasControlCharacter(content.mime_type))
        return refuse("MIME type", content.mime_type);
    // Nor may its first folder take the place of what the app itself keeps
    // in the data folder: a folder named as the catalogue would keep it from
    // ever being written again (every start a mandatory download).
    const std::string first = content.mime_type.substr(0, content.mime_type.find('/'));
    for (const std::string& own :
         {std::filesystem::path(KelmoAPI::LocalContentDatabase()).filename().string(),
          std::filesystem::path(Kelmo::API::Datacollector::LocalDatabase()).filename().string(),
          std::string(Kelmo::Basic::ObbExtractor::kDatasetFolder)})
        if (first == own) return refuse("MIME type", content.mime_type);
    size_t start = 0;
    while (true) {
        size_t slash = content.mime_type.find('/', start);
        std::string piece = content.mime_type.substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..")
            return refuse("MIME type", content.mime_type);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    auto joined =
        engine::Files::SafeJoin(engine::Files::DataFolder(), content.mime_type + "/" + name);
    if (!joined) return refuse("MIME type and file name", content.mime_type + "/" + name);
    return KelmoAPI::LocalContentPath(content.mime_type, name);
}

uint64_t DownloadManager::SaveCatalogue(std::shared_ptr<AllContents> list) {
    if (list != m_CatalogueList) {
        // A new run: a writer of the last one may have been stopped midway.
        m_CatalogueList = std::move(list);
        m_CatalogueWanted = m_CatalogueSaved = m_CatalogueFailed = 0;
        m_CatalogueWriting = false;
        m_CatalogueText = std::make_unique<Kelmo::API::CatalogueText>();
        ++m_CatalogueRun;
    }
    ++m_CatalogueWanted;
    if (!m_CatalogueWriting) StartCoroutine(WriteCatalogue(m_CatalogueRun));
    return m_CatalogueWanted;
}

engine::Task DownloadManager::WriteCatalogue(uint64_t run) {
    m_CatalogueWriting = true;
    // Files stored while one rewrite is being made durable join the next:
    // each rewrite holds every file stored before it began.
    while (run == m_CatalogueRun && m_CatalogueSaved < m_CatalogueWanted &&
           m_CatalogueFailed < m_CatalogueWanted) {
        const uint64_t generation = m_CatalogueWanted;
        std::string text = m_CatalogueText->Indented(*m_CatalogueList);
        auto commit = engine::FileCommitter::Current().WriteWhole(KelmoAPI::LocalContentDatabase(),
                                                                  std::move(text));
        auto durable = engine::WaitForCommit(commit);
        co_await durable;
        if (run != m_CatalogueRun) co_return;
        (commit->Succeeded() ? m_CatalogueSaved : m_CatalogueFailed) = generation;
    }
    if (run == m_CatalogueRun) m_CatalogueWriting = false;
}

engine::Task DownloadManager::DownloadContent(AllContents queueDownload) {
    auto downloaded = std::make_shared<AllContents>();
    downloaded->collection = allOfflineContents.collection;
    localRequests.clear();
    for (const ContentData& entry : queueDownload.collection)
        StartCoroutine(Download(entry, downloaded));

    co_await engine::WaitForNextFrame();
    bool allDone = false;
    m_RunWarnings = false;
    allDownloadCount = static_cast<int>(queueDownload.collection.size());
    // Signed, so more bytes than announced do not wrap around.
    int64_t lastLeft = 0;
    do {
        allDone = true;
        uint64_t received = 0;
        for (const auto& request : localRequests) {
            received += request->DownloadedBytes();
            if (!request->IsDone()) allDone = false;
            if (request->ResponseCode() >= 204) m_RunWarnings = true;
        }
        if (allDownloadCount > 0) allDone = false;
        const int64_t left = static_cast<int64_t>(overallSize) - static_cast<int64_t>(received);
        leftSize = left > 0 ? static_cast<uint64_t>(left) : 0;
        if (left == lastLeft) {
            timeOut += engine::Engine::Get().DeltaTime();
            if (timeOut > 20.0f) {
                // The run's requests are aborted without a word of their own,
                // so this is the only line that says why the run failed.
                std::string unfinished;
                for (const auto& request : localRequests)
                    if (!request->IsDone())
                        unfinished += (unfinished.empty() ? "" : ", ") + request->Url();
                engine::Log::Warning(
                    "DOWNLOAD STALLED: no byte arrived for 20 seconds; unfinished: " +
                    (unfinished.empty() ? std::string("none under way") : unfinished) + " (" +
                    std::to_string(allDownloadCount) + " not saved)");
                allDone = true;
                m_RunWarnings = true;
            }
        } else {
            timeOut = 0;
        }
        lastLeft = left;
        co_await engine::WaitForNextFrame();
    } while (!allDone);

    if (!m_RunWarnings) {
        engine::Log::Info("UPDATE PROCESS DONE!!!");
        onContendDownload.Raise(true);
        firstDownloadDone = 1;
        engine::StoredSettings::SetInt(KelmoAPI::FirstDownload, 1);
        co_return;
    }
    engine::Log::Warning("WARNING POSSIBLE BROKEN DOWNLOAD!!!");
    if (!onContendDownload.HasHandlers()) co_return;
    m_ProcessFailed = true;
    onContendDownload.Raise(false);
    for (const auto& request : localRequests) request->Abort();
    StopAllCoroutines();
}

engine::Task DownloadManager::Download(ContentData content,
                                       std::shared_ptr<AllContents> downloadedContent,
                                       int attempt) {
    const std::string fileName = StringUtility::ExtractNameFromPath(content.path);
    std::optional<std::string> target = SafeContentPath(content);
    if (!target) {
        // Counted as finished once the run has set its counters (next frame).
        co_await engine::WaitForNextFrame();
        --allDownloadCount;
        m_RunWarnings = true;
        co_return;
    }
    engine::Log::Info("START DOWNLOAD :" + fileName + " VERSION :" + content.version);
    auto slot = engine::WaitWhile([this] { return cuncurrentDownloads >= maxCuncurrentDownload; });
    co_await slot;

    ++cuncurrentDownloads;
    engine::Log::Info("DOWNLOAD :" + std::to_string(cuncurrentDownloads) + " FILE ");
    if (!KelmoAPI::CheckFolderByType(content.mime_type))
        engine::Files::CreateFolders(KelmoAPI::LocalContentPath(content.mime_type));
    // The body goes to a pending file beside its place; the stored file is
    // replaced only once the answer has proved usable.
    auto sink = std::make_shared<ContentSink>(*target);
    std::shared_ptr<engine::WebRequest> request =
        engine::WebClient::Current().Get(content.path, sink);
    localRequests.push_back(request);
    // A transfer never ends in the frame it starts; holding to that even for
    // a request that is done at once keeps the run's counters (set one frame
    // after the start) in step with the outcomes.
    co_await engine::WaitForNextFrame();
    auto done = engine::WaitForRequest(request);
    co_await done;
    // The transfer is over, so its slot is free while the file is made
    // durable.
    --cuncurrentDownloads;

    bool retry = false;
    if (request->IsNetworkError()) {
        engine::Log::Error(request->Error() + " CODE :" + std::to_string(request->ResponseCode()));
        retry = true;
    } else if (sink->Usable(request->ResponseCode())) {
        engine::Log::Info(fileName + " DONE!!");
        auto stored = sink->Commit();
        auto fileDurable = engine::WaitForCommit(stored);
        co_await fileDurable;
        if (!stored->Succeeded()) co_return;  // logged; the stall rule ends the run
        downloadedContent->collection.push_back(content);
        const uint64_t generation = SaveCatalogue(downloadedContent);
        auto listed = engine::WaitUntil([this, generation] {
            return m_CatalogueSaved >= generation || m_CatalogueFailed >= generation;
        });
        co_await listed;
        if (m_CatalogueSaved < generation) co_return;  // logged; the stall rule ends the run
    } else {
        engine::Log::Error(request->Text());
        engine::Log::Error("UNUSABLE ANSWER FOR " + fileName + ": " +
                           sink->UnusableReason(request->ResponseCode()));
        retry = true;
    }
    --allDownloadCount;
    if (!retry) co_return;

    localRequests.erase(std::remove(localRequests.begin(), localRequests.end(), request),
                        localRequests.end());
    if (attempt >= m_MaxAttempts) {
        // Past its bound: finished, not saved, and the run ends with warnings.
        engine::Log::Error("DOWNLOAD FAILED :" + content.UUID + " VERSION :" + content.version +
                           " after " + std::to_string(attempt) + " attempts");
        m_RunWarnings = true;
        co_return;
    }
    engine::Log::Warning("RETRY DOWNLOAD :" + content.UUID);
    ++allDownloadCount;
    StartCoroutine(Download(content, downloadedContent, attempt + 1));
}

MORAVEL_COMPONENT(DownloadManager, "DownloadManager", engine::Component) {}
