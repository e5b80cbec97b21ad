#pragma once
// Static text helpers shared by the backend client, the content store and
// the analytics records.
#include <ctime>
#include <string>

namespace Kelmo::API {

class StringUtility {
public:
    // Analytics (api/StringUtilityAnalytics.cpp).
    static std::string CreateMD5(const std::string& input);
    // Local date and time, "yyyy-MM-dd HH:mm:ss"; without an argument, now.
    static std::string SqlStringDateTime();
    static std::string SqlStringDateTime(std::time_t when);

    // Versions (api/StringUtility.cpp).
    static std::string Version(const std::string& text);
    static int Major(const std::string& text);
    static int Minor(const std::string& text);

    // Content paths (api/StringUtility.cpp).
    static std::string ExtractNameFromPath(const std::string& path);
};

}  // namespace Kelmo::API
