/*
 * Tests the slideshow, which shows pictures on two stacked images and changes them by a timer or
 * on request. A change puts the next picture on the top image and plays a transition; the events
 * of that clip set and clear m_OnAnimation, and at its end the bottom image takes over the same
 * picture. The fixture runs on a virtual clock with steps of 0.1 seconds, so times are repeatable
 * to within a step. Since creation shuffles the pictures, tests that need a fixed order call
 * Known() first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "engine/animation/Animator.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"
#include "ui/UISlideshow.h"

namespace {

// The packaged transition controller: trigger "play" runs a one-second clip
// whose events call the controller component at its start and end.
const char* kScene = R"({"objects": [
  {"name": "Show", "components": [ {"type": "UISlideshow", "fields": {
      "m_animationSlider": "Transition", "m_raw_bottomImage": "Bottom", "m_raw_topImage": "Top",
      "m_texturesCycle": ["pictures/slide_1", "pictures/slide_2", "pictures/slide_3"], "m_cycleTime": 5}} ]},
  {"name": "Bottom", "components": [ {"type": "UI.RawImage", "fields": {"color": [0.5, 0.5, 0.5, 1]}} ]},
  {"name": "Top", "components": [ {"type": "UI.RawImage"} ]},
  {"name": "Transition", "components": [ {"type": "Engine.Animator", "fields": {"controller": "Slideshow"}},
    {"type": "UISlideshowAnimationController", "fields": {
      "onAnimationStart": [ {"target": "Show", "component": "UISlideshow", "operation": "OnAnimationStart"} ],
      "onAnimationCompleted": [ {"target": "Show", "component": "UISlideshow", "operation": "OnAnimationCompleted"} ]}} ]},
  {"name": "Scroller", "components": [ {"type": "SimpleAnimateStart", "fields": {"rawImage": "Bottom", "speed": 1}} ]}
]})";

// Makes a one-pixel picture where only the name matters. Each call returns a new object, so two
// pictures with the same name still differ when pointers are compared.
std::shared_ptr<engine::Texture> Picture(const std::string& name) {
    return std::make_shared<engine::Texture>(name, 1, 1, std::vector<uint8_t>{0, 0, 0, 255});
}

class SlideshowTest : public ::testing::Test {
protected:
    void SetUp() override {
        e.SetClock(engine::ClockMode::Virtual, 0.1);
        ASSERT_TRUE(e.LoadSceneFromText("Show", kScene));
        show = e.FindObject("Show")->GetComponent<UISlideshow>();
        top = e.FindObject("Top")->GetComponent<engine::RawImage>();
        bottom = e.FindObject("Bottom")->GetComponent<engine::RawImage>();
    }
    // Replaces the shuffled pictures with ones named "0", "1" and so on, and puts the starting one
    // on both images. The start must be below the number of pictures, as it is used as an index.
    // The timer is not touched.
    void Known(int pictures, int start) {
        show->m_texturesCycle.clear();
        for (int i = 0; i < pictures; ++i)
            show->m_texturesCycle.push_back(Picture(std::to_string(i)));
        show->m_CurrentIndex = start;
        top->texture = bottom->texture = show->m_texturesCycle[start];
    }
    // A missing texture reads as "-", so a failed comparison shows it instead of crashing.
    std::string Top() const { return top->texture ? top->texture->Name() : "-"; }
    std::string Bottom() const { return bottom->texture ? bottom->texture->Name() : "-"; }

    engine::Engine e;
    UISlideshow* show = nullptr;
    engine::RawImage* top = nullptr;
    engine::RawImage* bottom = nullptr;
};

// No frame is run: loading the scene is enough to choose the first picture and put it on both
// images.
TEST_F(SlideshowTest, StartsWithOnePictureOnBothImages) {
    ASSERT_EQ(show->m_texturesCycle.size(), 3u);
    ASSERT_GE(show->m_CurrentIndex, 0);
    ASSERT_LT(show->m_CurrentIndex, 3);
    ASSERT_NE(top->texture, nullptr);
    EXPECT_EQ(top->texture, bottom->texture);
    EXPECT_EQ(top->texture, show->m_texturesCycle[show->m_CurrentIndex]);
}

TEST_F(SlideshowTest, ShuffleKeepsEveryPictureOnce) {
    std::vector<std::shared_ptr<engine::Texture>> list;
    for (int i = 0; i < 20; ++i) list.push_back(Picture(std::to_string(i)));
    auto copy = list;
    UISlideshow::Shuffle(list);
    // Sorting both lists by pointer removes the order, so they are equal only if no picture was
    // lost or doubled.
    std::sort(list.begin(), list.end());
    std::sort(copy.begin(), copy.end());
    EXPECT_EQ(list, copy);
}

// Every order of three pictures comes up, the unchanged one included (a
// shuffle that always moves every picture reaches only two of the six).
// Missing one in 600 fair draws has a chance below 1e-40.
TEST_F(SlideshowTest, ShuffleReachesEveryOrder) {
    std::set<std::string> orders;
    for (int draw = 0; draw < 600; ++draw) {
        std::vector<std::shared_ptr<engine::Texture>> list = {Picture("a"), Picture("b"),
                                                              Picture("c")};
        UISlideshow::Shuffle(list);
        // The joined names stand for one order, such as "bca", and the set keeps each order once.
        orders.insert(list[0]->Name() + list[1]->Name() + list[2]->Name());
    }
    EXPECT_EQ(orders.size(), 6u);
}

// The scene's pictures are shuffled when the slideshow is created: over 40
// creations the scene's own order cannot be the only one seen (chance 6^-40).
TEST_F(SlideshowTest, EachSlideshowShufflesItsPicturesOnCreation) {
    std::set<std::string> orders;
    for (int run = 0; run < 40; ++run) {
        ASSERT_TRUE(e.LoadSceneFromText("Show", kScene));
        std::string order;
        for (auto& p : e.FindObject("Show")->GetComponent<UISlideshow>()->m_texturesCycle)
            order += p->Name() + " ";
        orders.insert(order);
    }
    EXPECT_GT(orders.size(), 1u);
}

// The next index is one higher and wraps at the end: from 2 of 3 pictures the order is 0, 1, 2, 0,
// and a single picture follows itself. No frame runs between the calls, so no transition begins
// and none of them is held back.
TEST_F(SlideshowTest, OrderAfterAKnownStartIndex) {
    struct Case {
        int pictures, start;
        std::string order;
    } cases[] = {{3, 2, "0120"}, {1, 0, "0000"}, {4, 0, "1230"}};
    for (auto& c : cases) {
        Known(c.pictures, c.start);
        std::string seen;
        for (size_t i = 0; i < c.order.size(); ++i) {
            show->CycleSlide();
            seen += Top();
        }
        EXPECT_EQ(seen, c.order) << c.pictures << " pictures from " << c.start;
    }
}

TEST_F(SlideshowTest, AutomaticChangesRunTheTransition) {
    Known(3, 2);
    auto* animator = e.FindObject("Transition")->GetComponent<engine::Animator>();
    ASSERT_TRUE(e.RunUntil([&] { return Top() == "0"; }, 6.0));
    // The tolerance of 0.11 allows one clock step of 0.1 and a little rounding.
    EXPECT_NEAR(e.Time(), 5.0, 0.11);
    // The old picture stays underneath until the transition is over.
    EXPECT_EQ(Bottom(), "2");
    // The start event comes from the clip, so m_OnAnimation is not set before the animator has run
    // a frame.
    e.Step();
    EXPECT_TRUE(show->m_OnAnimation);
    EXPECT_EQ(animator->CurrentStateName(), "Transition");
    ASSERT_TRUE(e.RunUntil([&] { return !show->m_OnAnimation; }, 2.0));
    EXPECT_EQ(Bottom(), "0");
    // The scene gives the bottom image a grey of 0.5, so a value of 1 shows that its colour is
    // changed along with the picture.
    EXPECT_FLOAT_EQ(bottom->color.r, 1.0f);
    ASSERT_TRUE(e.RunUntil([&] { return Top() == "1"; }, 6.0));
    // The second change comes 5 seconds after the first, not 5 seconds after the end of the
    // one-second transition, which would be at 11.
    EXPECT_NEAR(e.Time(), 10.0, 0.11);
}

// A manual change at 4 seconds moves the next automatic one from 5 to about 9 seconds. A second
// request during the transition changes neither the picture nor that time.
TEST_F(SlideshowTest, ManualSlideReschedulesAndWaitsForTheTransition) {
    Known(3, 0);
    e.RunSeconds(4.0);
    EXPECT_EQ(Top(), "0");
    show->ManualSlide();
    double at = e.Time();
    EXPECT_EQ(Top(), "1");
    e.Step();
    ASSERT_TRUE(show->m_OnAnimation);
    show->ManualSlide();  // during the transition: nothing
    EXPECT_EQ(Top(), "1");
    ASSERT_TRUE(e.RunUntil([&] { return Top() == "2"; }, 6.0));
    EXPECT_NEAR(e.Time() - at, 5.0, 0.11);
}

// Ten steps of 0.1 seconds at speed 1 move the texture by one full width. Only the offset changes,
// not the width of the visible part.
TEST_F(SlideshowTest, TextureScrollsOneWidthPerSecondAtSpeedOne) {
    float x0 = bottom->uvRect.x;
    e.RunSeconds(1.0);
    EXPECT_NEAR(bottom->uvRect.x - x0, 1.0f, 0.11f);
    EXPECT_FLOAT_EQ(bottom->uvRect.width, 1.0f);
}

// The error is expected right after loading, without a frame being run.
TEST(SlideshowController, WithoutAnAnimationControllerItSaysSo) {
    engine::ScopedLogCapture log;
    engine::Engine e;
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [
      {"name": "Transition", "components": [ {"type": "UISlideshowAnimationController"} ]} ]})"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                              "UISlideshowAnimationController on Transition has no animation"));
}

// Each row removes one reference and lets the show run on. The removed text includes its comma so
// that the JSON stays valid, and it must match the scene exactly, including whether a space
// follows.
TEST(SlideshowScene, UnsetImagesAndTransitionAreReportedOnceAndSkipped) {
    struct Case {
        const char* setting;  // taken out of the scene
        const char* error;
    } cases[] = {
        {R"("m_animationSlider": "Transition", )",
         "UISlideshow on Show: m_animationSlider is not set"},
        {R"("m_raw_bottomImage": "Bottom", )", "UISlideshow on Show: m_raw_bottomImage is not set"},
        {R"("m_raw_topImage": "Top",)", "UISlideshow on Show: m_raw_topImage is not set"},
        {R"("rawImage": "Bottom", )", "SimpleAnimateStart on Scroller: rawImage is not set"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // A new log for each row, opened before the engine so that messages from loading are
        // caught too.
        engine::ScopedLogCapture log;
        engine::Engine e;
        e.SetClock(engine::ClockMode::Virtual, 0.1);
        std::string scene = kScene;
        scene.erase(scene.find(c.setting), std::strlen(c.setting));
        ASSERT_TRUE(e.LoadSceneFromText("Show", scene));
        // With a cycle of 5 seconds the changes fall at about 5 and 10 seconds, so an error
        // repeated at each change would be counted more than once.
        e.RunSeconds(11);  // two changes of picture
        EXPECT_EQ(log->Count(c.error), 1u);
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.error));
    }
}

}  // namespace
