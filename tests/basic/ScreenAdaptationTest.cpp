/*
 * Checks how screen size and safe area decide which objects a scene keeps and how tall an element
 * gets. The tablet and notch rules are called directly with their numbers, so those tables need no
 * device. The scene tests load a JSON profile into engine::Device, build objects, step the engine
 * once and look at what is left. The device state is static, which is why the fixture resets it
 * after each test.
 */
#include <gtest/gtest.h>

#include "basic/HackSetCanvasElementSize.h"
#include "basic/PerPlatformObject.h"
#include "basic/Utility.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Device.h"
#include "engine/ui/UI.h"

using Kelmo::Basic::Utility;

namespace {

// Resets first so that nothing of an earlier profile mixes with the new one. The ASSERT returns
// from this helper only: the calling test is marked as failed but runs on.
void SetScreen(int w, int h, engine::Rect safe) {
    engine::Device::Reset();
    std::string profile =
        "{\"screen\": {\"width\": " + std::to_string(w) + ", \"height\": " + std::to_string(h) +
        ", \"safeArea\": {\"x\": " + std::to_string(safe.x) + ", \"y\": " + std::to_string(safe.y) +
        ", \"width\": " + std::to_string(safe.width) +
        ", \"height\": " + std::to_string(safe.height) + "}}}";
    ASSERT_TRUE(engine::Device::LoadFromText(profile));
}

// The accepted ratios are 1.333 (2048x1536, 1024x768) and 1.334 (2732x2048), and 1536x2048 shows
// that orientation does not matter; 1.6, 1.78, 2.17 and the square 1.0 are refused.
TEST(TabletRule, OnlyAboutFourToThreeIsATablet) {
    struct Case {
        int w, h;
        bool tablet;
    } cases[] = {{2048, 1536, true},  {1536, 2048, true},  {2732, 2048, true},
                 {1024, 768, true},   {2560, 1600, false}, {1920, 1080, false},
                 {1080, 2340, false}, {1000, 1000, false}};
    for (auto& c : cases) EXPECT_EQ(Utility::IsTablet(c.w, c.h), c.tablet) << c.w << "x" << c.h;
}

// hack is the long-screen limit and must be exceeded: 2340/1080 is about 2.17, a notch at 2.0 but
// not at 2.5. A safe area that differs from the screen is enough on its own, as the 1920x1080 rows
// (ratio 1.78) show.
TEST(NotchRule, SafeAreaOrLongScreen) {
    struct Case {
        int w, h;
        engine::Rect safe;
        float hack;
        bool notched;
    } cases[] = {
        {2160, 1080, {0, 0, 2160, 1080}, 2.0f, false},  // ratio 2.0 is not above 2
        {2340, 1080, {0, 0, 2340, 1080}, 2.0f, true},   // about 2.17
        {1920, 1080, {0, 10, 1920, 1080}, 2.0f, true},  // offset safe area
        {1920, 1080, {0, 0, 1920, 1000}, 2.0f, true},   // smaller safe area
        {1920, 1080, {90, 0, 1920, 1080}, 2.0f, true},  // landscape notch: starts at x > 0
        {1920, 1080, {0, 0, 1830, 1080}, 2.0f, true},   // narrower safe area
        {1920, 1080, {0, 0, 1920, 1080}, 2.0f, false},
        {2340, 1080, {0, 0, 2340, 1080}, 2.5f, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(Utility::IsNotched(c.w, c.h, c.safe, c.hack), c.notched)
            << c.w << "x" << c.h << " hack " << c.hack;
}

class AdaptationTest : public ::testing::Test {
protected:
    // Runs before e is destroyed; without it the next test could start on this test's screen.
    void TearDown() override { engine::Device::Reset(); }
    engine::Engine e;
};

TEST_F(AdaptationTest, PlatformAndNotchObjectsKeepOrDestroyOnTheBroadcast) {
    // Ratio 1.33 with a full safe area: a tablet without a notch. Set before the load, because the
    // broadcast runs while the scene loads.
    SetScreen(2048, 1536, {0, 0, 2048, 1536});
    e.SetPlaying(true);
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [
      {"name": "PhoneOnly", "active": false, "components": [ {"type": "Kelmo.Basic.PerPlatformObject", "fields": {"platformType": 1}} ]},
      {"name": "TabletHidden", "active": true, "components": [ {"type": "Kelmo.Basic.PerPlatformObject", "fields": {"platformType": 0, "enableOnInit": false}} ]},
      {"name": "NotchOnly", "components": [ {"type": "Kelmo.Basic.PerNotchObject"} ]},
      {"name": "NoNotchOnly", "active": false, "components": [ {"type": "Kelmo.Basic.PerNotchObject", "fields": {"notchBehaviour": 1}} ]},
      {"name": "NoNotchHidden", "components": [ {"type": "Kelmo.Basic.PerNotchObject", "fields": {"notchBehaviour": 1, "enableOnInit": false}} ]},
      {"name": "Broadcast", "components": [ {"type": "Kelmo.Basic.BasicEventHandler"} ]}
    ]})"));
    e.Step();
    // The lookup includes inactive objects, so null means destroyed and not merely switched off.
    EXPECT_EQ(e.FindObjectIncludingInactive("PhoneOnly"), nullptr);
    ASSERT_NE(e.FindObjectIncludingInactive("TabletHidden"), nullptr);
    EXPECT_FALSE(e.FindObjectIncludingInactive("TabletHidden")->ActiveSelf())
        << "kept but set to enableOnInit";
    EXPECT_EQ(e.FindObjectIncludingInactive("NotchOnly"), nullptr);
    ASSERT_NE(e.FindObjectIncludingInactive("NoNotchOnly"), nullptr);
    EXPECT_TRUE(e.FindObjectIncludingInactive("NoNotchOnly")->ActiveSelf());
    ASSERT_NE(e.FindObjectIncludingInactive("NoNotchHidden"), nullptr);
    EXPECT_FALSE(e.FindObjectIncludingInactive("NoNotchHidden")->ActiveSelf())
        << "kept but set to enableOnInit";
}

TEST_F(AdaptationTest, CanvasElementHeightFollowsTheScreenAndTheComponentGoes) {
    SetScreen(1080, 1920, {0, 0, 1080, 1920});
    for (bool active : {true, false}) {
        auto* o = e.CreateObject("Panel");
        auto* le = o->AddComponent<engine::LayoutElement>();
        le->preferredWidth = 400;
        le->preferredHeight = 50;
        auto* hack = o->AddComponent<Kelmo::Basic::HackSetCanvasElementSize>();
        hack->isActiive = active;
        e.Step();
        EXPECT_EQ(o->GetComponent<Kelmo::Basic::HackSetCanvasElementSize>(), nullptr);
        // 400 * 1920 / 1080 = 711.1, the preferred width scaled by screen height over width. With
        // the flag off the height stays 50, yet the component is still removed.
        if (active)
            EXPECT_NEAR(le->preferredHeight, 711.1f, 0.05f);
        else
            EXPECT_EQ(le->preferredHeight, 50);
    }
}

TEST_F(AdaptationTest, CanvasElementWithoutLayoutElementIsReportedAndStillGoes) {
    SetScreen(1080, 1920, {0, 0, 1080, 1920});
    auto* o = e.CreateObject("Bare");
    o->AddComponent<Kelmo::Basic::HackSetCanvasElementSize>()->isActiive = true;
    // Opened after the set-up, so the warning it holds must come from the step.
    engine::ScopedLogCapture log;
    e.Step();
    EXPECT_EQ(o->GetComponent<Kelmo::Basic::HackSetCanvasElementSize>(), nullptr);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning,
                              "HackSetCanvasElementSize on Bare: no layout element on the object"));
}

}  // namespace
