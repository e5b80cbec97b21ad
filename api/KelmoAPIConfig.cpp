#include "api/KelmoAPIConfig.h"

#include "engine/platform/DeploySettings.h"

namespace Kelmo::API {

std::string KelmoAPIConfig::bundelID() {
    return engine::DeploySettings::Get("bundelID", "");
}

std::string KelmoAPIConfig::apiBaseUrl() {
    // A full base URL ends with "/"; a bare scheme://host:port (as --backend
    // is often given) gets the deployment's API path.
    std::string base = engine::DeploySettings::Get("apiBaseUrl", "");
    if (base.empty() || base.back() == '/') return base;
    return base + engine::DeploySettings::Get("apiBasePath", "/kelmoApi/");
}

}  // namespace Kelmo::API
