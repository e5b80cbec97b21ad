/*
 * Sets the aspect-ratio mode of a video player, which is looked up with GetComponent on first use
 * if none is assigned.
 */
#include "app/VideoScale.h"

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/video/VideoPlayer.h"

void VideoScale::SetVideoRation(int ratio) {
    if (!m_videoPlayer) m_videoPlayer = GetComponent<engine::VideoPlayer>();
    engine::VideoPlayer* player = m_videoPlayer.Get();
    if (!player) {
        engine::Log::Error("VideoScale on " + GetObject()->Name() + ": no video player");
        return;
    }
    // The cast below would accept other numbers too, so 6 or -1 is refused here and the mode stays
    // as it was.
    if (ratio < 0 || ratio > 5) {
        engine::Log::Warning("VideoScale: no aspect-ratio mode " + std::to_string(ratio));
        return;
    }
    player->aspectRatio = static_cast<engine::VideoAspectRatio>(ratio);
}

MORAVEL_COMPONENT(VideoScale, "VideoScale", engine::Component) {
    t.Field("m_videoPlayer", &VideoScale::m_videoPlayer);
    t.Op("SetVideoRation", &VideoScale::SetVideoRation);
}
