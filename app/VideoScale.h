#pragma once
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class VideoPlayer;
}

// Lets a control switch a video player's aspect-ratio mode.
class VideoScale : public engine::Component {
public:
    engine::Ref<engine::VideoPlayer> m_videoPlayer;
    // 0 no scaling, 1 fit vertically, 2 fit horizontally, 3 fit inside,
    // 4 fit outside, 5 stretch.
    void SetVideoRation(int ratio);
};
