/*
 * Advances a clip's playback time frame by frame and computes the rectangle its picture would
 * fill. Play, Pause and Stop only change the playing flag and the time; Update does the advancing,
 * wraps or ends the clip, and then notifies listeners. The rectangle depends on the sizes and mode
 * alone, not on playback.
 */
#include "engine/video/VideoPlayer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"

namespace engine {

// A 200x100 video on a 100x100 target gives sx 0.5 and sy 1: FitInside yields 100x50 at (0, 25),
// FitOutside 200x100 at (-50, 0). A video with a zero or negative side skips the scaling, and so
// the division, and is centred at its own size.
Rect VideoDisplayRect(VideoAspectRatio mode, const Vector2& video, const Vector2& target) {
    Vector2 size = video;
    if (video.x > 0 && video.y > 0) {
        const float sx = target.x / video.x;
        const float sy = target.y / video.y;
        switch (mode) {
            case VideoAspectRatio::NoScaling:
                break;
            case VideoAspectRatio::FitVertically:
                size = video * sy;
                break;
            case VideoAspectRatio::FitHorizontally:
                size = video * sx;
                break;
            case VideoAspectRatio::FitInside:
                size = video * std::min(sx, sy);
                break;
            case VideoAspectRatio::FitOutside:
                size = video * std::max(sx, sy);
                break;
            case VideoAspectRatio::Stretch:
                size = target;
                break;
        }
    }
    return {(target.x - size.x) / 2, (target.y - size.y) / 2, size.x, size.y};
}

void VideoPlayer::Play() {
    if (m_Playing) return;
    // After a clip has run out the time rests at clipLength, so playing again rewinds; after a
    // pause it resumes where it was.
    if (m_Time >= clipLength) m_Time = 0;
    m_Playing = true;
}

void VideoPlayer::Pause() {
    m_Playing = false;
}

void VideoPlayer::Stop() {
    m_Playing = false;
    m_Time = 0;
}

void VideoPlayer::SetAspectRatio(int mode) {
    // The bounds are the first and last enumerators, so this check relies on the values between
    // them having no gaps.
    if (mode < static_cast<int>(VideoAspectRatio::NoScaling) ||
        mode > static_cast<int>(VideoAspectRatio::Stretch)) {
        Log::Warning("VideoPlayer on " + (GetObject() ? GetObject()->Name() : std::string("?")) +
                     ": no aspect-ratio mode " + std::to_string(mode) + " (0 to 5)");
        return;
    }
    aspectRatio = static_cast<VideoAspectRatio>(mode);
}

void VideoPlayer::Start() {
    if (playOnAwake) Play();
}

void VideoPlayer::Update() {
    if (!m_Playing) return;
    m_Time += Engine::Get().DeltaTime();
    if (m_Time < clipLength) return;
    if (isLooping) {
        // Keeps the overshoot so loops don't drift: 10.3 s into a 10 s clip becomes 0.3 s. A zero
        // length would make fmod return NaN, hence the guard.
        m_Time = clipLength > 0 ? std::fmod(m_Time, clipLength) : 0;
    } else {
        m_Time = clipLength;
        m_Playing = false;
    }
    // Raised after the state is settled, so a listener that calls Play on a finished clip restarts
    // it from 0. One long frame spanning several loops still raises it once.
    loopPointReached.Raise(this);
}

}  // namespace engine

using namespace engine;

MORAVEL_COMPONENT(VideoPlayer, "Video.VideoPlayer", Component) {
    t.Field("url", &VideoPlayer::url);
    t.Field("clipLength", &VideoPlayer::clipLength);
    t.Field("clipSize", &VideoPlayer::clipSize);
    t.Field("targetSize", &VideoPlayer::targetSize);
    t.Field("playOnAwake", &VideoPlayer::playOnAwake);
    t.Field("isLooping", &VideoPlayer::isLooping);
    t.Field("aspectRatio", &VideoPlayer::aspectRatio);
    t.Op("Play", &VideoPlayer::Play);
    t.Op("Pause", &VideoPlayer::Pause);
    t.Op("Stop", &VideoPlayer::Stop);
    t.Op("SetAspectRatio", &VideoPlayer::SetAspectRatio);
}
