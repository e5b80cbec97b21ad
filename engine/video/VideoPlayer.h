#pragma once
// A video player without pictures: it keeps the clip's clock, so playing,
// the end-of-clip event and the aspect-ratio modes behave as the app sees
// them. The clip's length comes from scene data.
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Event.h"
#include "engine/math/Math.h"

namespace engine {

enum class VideoAspectRatio {
    NoScaling = 0,
    FitVertically = 1,
    FitHorizontally = 2,
    FitInside = 3,
    FitOutside = 4,
    Stretch = 5,
};

// Where a picture of `video` size lands on a target of `target` size,
// centred, in the target's pixels.
Rect VideoDisplayRect(VideoAspectRatio mode, const Vector2& video, const Vector2& target);

class VideoPlayer : public Component {
public:
    std::string url;        // the clip, as the content names it
    double clipLength = 0;  // seconds
    Vector2 clipSize{1920, 1080};
    Vector2 targetSize{1920, 1080};
    bool playOnAwake = false;
    bool isLooping = false;
    VideoAspectRatio aspectRatio = VideoAspectRatio::FitHorizontally;

    void Play();
    void Pause();
    void Stop();
    bool IsPlaying() const { return m_Playing; }
    double Time() const { return m_Time; }
    Rect DisplayRect() const { return VideoDisplayRect(aspectRatio, clipSize, targetSize); }
    // A mode outside 0 to 5 is refused (logged) and the current one stays.
    void SetAspectRatio(int mode);

    // Raised when playback reaches the end of the clip (each time round when
    // looping).
    Event<VideoPlayer*> loopPointReached;

protected:
    void Start() override;
    void Update() override;

private:
    bool m_Playing = false;
    double m_Time = 0;
};

}  // namespace engine
