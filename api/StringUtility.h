#pragma once
// Static text helpers shared by the backend client, the content store and
// the analytics records.
#include <string>

namespace Kelmo::API {

class StringUtility {
public:
    // Analytics (api/StringUtilityAnalytics.cpp).
    static std::string CreateMD5(const std::string& input);
    static std::string SqlStringDateTime();

    // Versions (api/StringUtility.cpp).
    static std::string Version(const std::string& text);
    static int Major(const std::string& text);
    static int Minor(const std::string& text);

    // Content paths (api/StringUtility.cpp).
    static std::string ExtractNameFromPath(const std::string& path);
};

}  // namespace Kelmo::API
