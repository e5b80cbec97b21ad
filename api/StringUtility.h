#pragma once
// Static text helpers shared by the backend client, the content store and
// the analytics records.
#include <ctime>
#include <optional>
#include <string>

#include "api/VersionNumber.h"

namespace Kelmo::API {

class StringUtility {
public:
    // Analytics (api/StringUtilityAnalytics.cpp).
    static std::string CreateMD5(const std::string& input);
    // Local date and time, "yyyy-MM-dd HH:mm:ss"; without an argument, now.
    static std::string SqlStringDateTime();
    static std::string SqlStringDateTime(std::time_t when);

    // Versions (api/StringUtility.cpp).
    // Two to four "."-separated whole numbers; none when the text is not one.
    static std::optional<VersionNumber> Version(const std::string& text);
    // The first / second part as a whole number (sign and blanks allowed);
    // 0 when it cannot be read or is missing.
    static int Major(const std::string& text);
    static int Minor(const std::string& text);

    // Content paths (api/StringUtility.cpp).
    // Everything after the last "/", or the whole text when it has none.
    static std::string ExtractNameFromPath(const std::string& path);
};

}  // namespace Kelmo::API
