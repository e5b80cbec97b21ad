/*
 * Converts DeviceLanguage values to their English names, back again, and to the app's two-letter
 * codes. One table indexed by the enum's ordinal serves all three: a name is a direct lookup,
 * parsing is a search that returns the index found, and the code is cut from the name. Changing a
 * name here therefore also changes what the parser accepts, and may change the code.
 */
#include "engine/platform/DeviceLanguage.h"

#include <array>
#include <cctype>

namespace engine {

namespace {
// Entry i must be the name of the enumerator with value i, so the order here follows the enum
// exactly. Too many entries fail to compile, but a missing one does not: the tail would be filled
// with null pointers, which the functions below would then read as strings.
constexpr std::array<const char*, kDeviceLanguageCount> kNames = {"Afrikaans",
                                                                  "Arabic",
                                                                  "Basque",
                                                                  "Belarusian",
                                                                  "Bulgarian",
                                                                  "Catalan",
                                                                  "Chinese",
                                                                  "Czech",
                                                                  "Danish",
                                                                  "Dutch",
                                                                  "English",
                                                                  "Estonian",
                                                                  "Faroese",
                                                                  "Finnish",
                                                                  "French",
                                                                  "German",
                                                                  "Greek",
                                                                  "Hebrew",
                                                                  "Hungarian",
                                                                  "Icelandic",
                                                                  "Indonesian",
                                                                  "Italian",
                                                                  "Japanese",
                                                                  "Korean",
                                                                  "Latvian",
                                                                  "Lithuanian",
                                                                  "Norwegian",
                                                                  "Polish",
                                                                  "Portuguese",
                                                                  "Romanian",
                                                                  "Russian",
                                                                  "SerboCroatian",
                                                                  "Slovak",
                                                                  "Slovenian",
                                                                  "Spanish",
                                                                  "Swedish",
                                                                  "Thai",
                                                                  "Turkish",
                                                                  "Ukrainian",
                                                                  "Vietnamese",
                                                                  "ChineseSimplified",
                                                                  "ChineseTraditional",
                                                                  "Hindi",
                                                                  "Unknown"};
}

// The cast may carry any integer, for example an ordinal read from data, so the range is checked
// before indexing: -1 and 44 both give "Unknown", the same text as the real entry 43.
std::string DeviceLanguageName(DeviceLanguage language) {
    int i = static_cast<int>(language);
    if (i < 0 || i >= kDeviceLanguageCount) return "Unknown";
    return kNames[i];
}

// The match is exact and case-sensitive: "Italian" gives 21, while "italian" gives none. "Unknown"
// is itself in the table, so it parses to DeviceLanguage::Unknown and not to an empty result.
std::optional<DeviceLanguage> DeviceLanguageFromName(std::string_view name) {
    for (int i = 0; i < kDeviceLanguageCount; ++i)
        if (name == kNames[i]) return static_cast<DeviceLanguage>(i);
    return std::nullopt;
}

// Codes are not unique and cannot be turned back into a language: Slovak and Slovenian both give
// "sl", the three Chinese entries all give "ch", and an out-of-range value gives "un".
std::string DeviceLanguageCode(DeviceLanguage language) {
    std::string code = DeviceLanguageName(language).substr(0, 2);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return code;
}

}  // namespace engine
