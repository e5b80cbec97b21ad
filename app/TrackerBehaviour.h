#pragma once
// Records when a piece of marker content is on screen: a start user event
// when a renderer of its object comes into a camera's view, a stop event
// when it has left every camera's view. Both point to one meta record per
// content, so the session keeps a single meta however often it is seen.
#include <string>

#include "engine/core/Component.h"

class TrackerBehaviour : public engine::Component {
public:
    std::string UUID;

    void StartTracking();
    void EndTracking();

protected:
    void OnBecameVisible() override { StartTracking(); }
    void OnBecameInvisible() override { EndTracking(); }
};
