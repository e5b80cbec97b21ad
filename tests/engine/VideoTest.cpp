/*
 * Plays a clip of set length on a virtual clock and counts its end events, checks where each
 * aspect-ratio mode places a picture, and tries mode numbers inside and outside the valid range.
 * Players come from scene text; the placement test calls VideoDisplayRect directly.
 */
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/video/VideoPlayer.h"

using namespace engine;

TEST(Video, PlaysForTheClipLengthThenRaisesTheEndOnce) {
    Engine e;
    e.SetClock(ClockMode::Virtual, 0.1);
    e.LoadSceneFromText("V", R"({"objects": [{"name": "Screen", "components": [
        {"type": "Video.VideoPlayer", "fields": {"clipLength": 1.0}}]}]})");
    auto* player = e.FindObject("Screen")->GetComponent<VideoPlayer>();
    int ends = 0;
    player->loopPointReached.Add([&](VideoPlayer* p) {
        EXPECT_EQ(p, player);
        ++ends;
    });
    EXPECT_FALSE(player->IsPlaying());
    player->Play();
    EXPECT_TRUE(player->IsPlaying());
    e.RunSeconds(0.9);
    EXPECT_EQ(ends, 0);
    // 0.9 s is short of the 1.0 s clip and 1.1 s is past it; the two seconds after that show that
    // the event is not repeated.
    e.RunSeconds(0.2);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(player->IsPlaying());
    e.RunSeconds(2);
    EXPECT_EQ(ends, 1);

    player->isLooping = true;
    player->Play();
    e.RunSeconds(2.05);
    // One end from the first play, plus those at 1.0 and 2.0 of the looping play.
    EXPECT_EQ(ends, 3);
    EXPECT_TRUE(player->IsPlaying());
}

TEST(Video, AspectRatioModesPlaceThePicture) {
    const Vector2 video{200, 100};
    const Vector2 target{100, 100};
    struct Case {
        VideoAspectRatio mode;
        Rect expected;
    };
    // The first two agree because the 100-high picture already fits the height: x = (100 - 200) /
    // 2 = -50. Fitting the width halves it to 100x50, leaving y = (100 - 50) / 2 = 25.
    const Case cases[] = {
        {VideoAspectRatio::NoScaling, {-50, 0, 200, 100}},
        {VideoAspectRatio::FitVertically, {-50, 0, 200, 100}},
        {VideoAspectRatio::FitHorizontally, {0, 25, 100, 50}},
        {VideoAspectRatio::FitInside, {0, 25, 100, 50}},
        {VideoAspectRatio::FitOutside, {-50, 0, 200, 100}},
        {VideoAspectRatio::Stretch, {0, 0, 100, 100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoDisplayRect(c.mode, video, target), c.expected) << static_cast<int>(c.mode);
    EXPECT_EQ(VideoDisplayRect(VideoAspectRatio::FitVertically, {100, 50}, {400, 200}),
              (Rect{0, 0, 400, 200}));
}

TEST(Video, AnAspectRatioModeOutsideTheSixIsRefusedAndTheModeStays) {
    Engine e;
    e.LoadSceneFromText("V", R"({"objects": [{"name": "Screen", "components": [
        {"type": "Video.VideoPlayer"}]}]})");
    auto* player = e.FindObject("Screen")->GetComponent<VideoPlayer>();
    struct Case {
        int mode;
        VideoAspectRatio expected;
        bool refused;
    };
    // The cases share one player and build on each other: a refused number is expected to leave
    // the mode set by the case before it.
    const Case cases[] = {
        {5, VideoAspectRatio::Stretch, false},   {6, VideoAspectRatio::Stretch, true},
        {0, VideoAspectRatio::NoScaling, false}, {-1, VideoAspectRatio::NoScaling, true},
        {3, VideoAspectRatio::FitInside, false},
    };
    for (const auto& c : cases) {
        ScopedLogCapture log;
        player->SetAspectRatio(c.mode);
        EXPECT_EQ(player->aspectRatio, c.expected) << c.mode;
        EXPECT_EQ(log->Contains(LogLevel::Warning, "VideoPlayer on Screen: no aspect-ratio mode " +
                                                       std::to_string(c.mode)),
                  c.refused)
            << c.mode;
    }
}
