#include "api/KelmoAPIConfig.h"

#include "engine/platform/DeploySettings.h"

namespace Kelmo::API {

std::string KelmoAPIConfig::bundelID() { return engine::DeploySettings::Get("bundelID", ""); }
std::string KelmoAPIConfig::apiBaseUrl() { return engine::DeploySettings::Get("apiBaseUrl", ""); }

}  // namespace Kelmo::API
