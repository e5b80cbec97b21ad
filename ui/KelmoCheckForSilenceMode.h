#pragma once
// Turns the platform's mute switch messages ("True"/"False") into a bool event
// for the scene. No platform layer of this build watches a switch: the
// device never reports itself muted, and the message entry point is reached
// by object and operation name.
#include <string>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"

class MuteSwitchChangedEvent : public engine::BoolEventHook {};

class KelmoCheckForSilenceMode : public engine::Component {
public:
    MuteSwitchChangedEvent onMuteSwitchChanged;
    bool isMuted() const { return false; }

    // Throws on a message that is not a true/false text; nothing is raised.
    void OnMuteStateChanged(const std::string& message);
    static bool ParseBool(const std::string& message, bool& value);
};
