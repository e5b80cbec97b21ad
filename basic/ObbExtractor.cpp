#include "basic/ObbExtractor.h"

#include <filesystem>

#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/web/WebClient.h"

using namespace engine;

namespace Kelmo::Basic {

namespace {

// The pieces of a path as a URL path: unescaped, a space is refused, "#" and
// "?" cut the name short and "%41" reads another file ("A").
std::string UrlPath(const std::filesystem::path& path) {
    std::string out;
    for (const auto& piece : path) {
        if (piece.empty() || piece == "/") continue;
        out += "/" + WebClient::Escape(piece.string());
    }
    return out;
}

// On Android the packaged assets are a URL already; elsewhere a folder,
// made absolute (a relative one would be read as the URL's host).
std::string PackagedAssetsUrl() {
    std::string base = Application::StreamingAssetsPath();
    if (base.find("://") != std::string::npos) return base;
    return "file://" + UrlPath(std::filesystem::absolute(base).lexically_normal());
}

}  // namespace

void ObbExtractor::Awake() {
    isAndroid = Application::Platform() == "Android";
}

void ObbExtractor::Start() {
    if (enableDebug)
        Log::Info(std::string("Start ExtractObbDatasets: (is android) ") +
                  (isAndroid ? "True" : "False"));
    if (isAndroid) StartCoroutine(ExtractObbDatasets());
}

Task ObbExtractor::ExtractObbDatasets() {
    if (enableDebug) Log::Info("ExtractObbDatasets");
    for (const auto& name : std::vector<std::string>(listDatabaseTracking)) {
        filesInOBB.push_back(name + dataExt);
        filesInOBB.push_back(name + dataExtXML);
    }
    const std::filesystem::path targetFolder =
        std::filesystem::path(Application::PersistentDataPath()) / kDatasetFolder;
    for (size_t i = 0; i < filesInOBB.size(); ++i) {
        const std::string file = filesInOBB[i];
        const std::string source =
            PackagedAssetsUrl() + UrlPath(std::filesystem::path(kDatasetFolder) / file);
        // File names come with the scene: they must stay inside the folder.
        auto target = Files::SafeJoin(targetFolder, file);
        if (!target) {
            Log::Warning("Failure!! - File not copied: " + file +
                         " (the name leaves the dataset folder)");
            continue;
        }
        const std::string targetPath = target->string();
        if (enableDebug) Log::Info("ExtractObbDatasets (filename): " + source);
        if (!Files::Exists(target->parent_path()) && !Files::CreateFolders(target->parent_path()))
            co_return;
        auto request = WebClient::Current().GetLocalFile(source);
        auto done = WaitForRequest(request);
        co_await done;
        // A failed read leaves whatever file was there: an empty copy would
        // pass for a dataset.
        if (request->IsNetworkError() || request->ResponseCode() >= 400) {
            Log::Warning("Failure!! - File not copied: " + targetPath + " (" + request->Error() +
                         ")");
        } else if (!Save(*request, targetPath)) {
            co_return;
        }
        co_await WaitForEndOfFrame();
    }
}

bool ObbExtractor::Save(const WebRequest& download, const std::string& outputPath) {
    if (!Files::WriteWhole(outputPath, download.Data())) return false;
    if (Files::Exists(outputPath))
        Log::Info("File successfully saved at: " + outputPath);
    else
        Log::Info("Failure!! - File does not exist at: " + outputPath);
    return true;
}

}  // namespace Kelmo::Basic

using Kelmo::Basic::ObbExtractor;

MORAVEL_COMPONENT(ObbExtractor, "Kelmo.Basic.ObbExtractor", engine::Component) {
    KELMO_SINGLETON_FIELDS(ObbExtractor);
    t.Field("enableDebug", &ObbExtractor::enableDebug);
    t.Field("dataExt", &ObbExtractor::dataExt);
    t.Field("dataExtXML", &ObbExtractor::dataExtXML);
    t.Field("filesInOBB", &ObbExtractor::filesInOBB);
    t.Field("listDatabaseTracking", &ObbExtractor::listDatabaseTracking);
}
