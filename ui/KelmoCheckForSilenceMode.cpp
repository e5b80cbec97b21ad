/*
 * Turns a text message into a bool and hands it on through an event hook. OnMuteStateChanged lets
 * ParseBool read the message, then either raises the event or throws.
 */
#include "ui/KelmoCheckForSilenceMode.h"

#include <cctype>
#include <stdexcept>

#include "engine/core/TypeBuilder.h"

// Leaves value untouched when it returns false, so look at the result first. " True" is trimmed,
// lowered to "true" and accepted; "1" or blank text is refused.
bool KelmoCheckForSilenceMode::ParseBool(const std::string& message, bool& value) {
    size_t begin = 0;
    size_t end = message.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(message[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(message[end - 1]))) --end;
    std::string word;
    // Without the unsigned char cast a negative char would be undefined behaviour in tolower.
    for (size_t i = begin; i < end; ++i)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(message[i])));
    if (word == "true") {
        value = true;
        return true;
    }
    if (word == "false") {
        value = false;
        return true;
    }
    return false;
}

void KelmoCheckForSilenceMode::OnMuteStateChanged(const std::string& message) {
    bool muted = false;
    if (!ParseBool(message, muted))
        throw std::runtime_error("Mute switch message \"" + message +
                                 "\" is not a true/false text");
    onMuteSwitchChanged.Invoke(muted);
}

MORAVEL_COMPONENT(KelmoCheckForSilenceMode, "KelmoCheckForSilenceMode", engine::Component) {
    t.Field("onMuteSwitchChanged", &KelmoCheckForSilenceMode::onMuteSwitchChanged);
    t.Op("OnMuteStateChanged", &KelmoCheckForSilenceMode::OnMuteStateChanged);
}
