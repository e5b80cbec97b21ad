#pragma once
#include <string>

// What every marker's GoToScreenAnimation shares: which marker started last
// and whether a marker video is playing.
class GoToScreenAnimationController {
public:
    static inline std::string lastmarker;
    static bool IsPlayingVideo() { return s_IsPlayingVideo; }
    static void IsPlayingVideo(bool playing) { s_IsPlayingVideo = playing; }

private:
    static inline bool s_IsPlayingVideo = false;
};
