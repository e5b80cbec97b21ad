/*
 * Composes the paths of local content under the platform's data folder: one JSON database file at
 * the top and one subfolder per MIME type. The path functions build text only, so a returned path
 * need not exist.
 */
#include <filesystem>

#include "api/KelmoAPI.h"
#include "engine/core/Log.h"
#include "engine/platform/Files.h"

namespace Kelmo::API {

namespace {
std::string Folder() {
    return engine::Files::DataFolder().string();
}
}  // namespace

std::string KelmoAPI::LocalContentDatabase() {
    return Folder() + "/JsonContentDatabase.json";
}

std::string KelmoAPI::LocalContentPath(const std::string& mimeType, const std::string& url) {
    engine::Log::Info("MIME:" + mimeType + " URL:" + url);
    return Folder() + "/" + mimeType + "/" + url;
}

std::string KelmoAPI::LocalContentPath(const std::string& mimeType) {
    return Folder() + "/" + mimeType;
}

bool KelmoAPI::CheckFolderByType(const std::string& mimeType) {
    std::error_code ec;
    // The error_code overload does not throw: a missing folder simply gives false.
    return std::filesystem::is_directory(LocalContentPath(mimeType), ec);
}

}  // namespace Kelmo::API
