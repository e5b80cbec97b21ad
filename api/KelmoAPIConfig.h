#pragma once
// The backend client's two deployment values. They come from the
// deployment settings (assets/settings.json, or the runner's --setting /
// --backend), so no address is written in code; nothing changes them while
// the app runs.
#include <string>

namespace Kelmo::API {

class KelmoAPIConfig {
public:
    KelmoAPIConfig() = delete;
    // The app's bundle identifier as registered with the backend.
    static std::string bundelID();
    // The API base URL, ending with "/kelmoApi/"; a function name appended
    // to it gives the request URL.
    static std::string apiBaseUrl();
};

}  // namespace Kelmo::API
