/*
 * Checks in which frame an injected back press, key or touch can be read, and how long it stays. A
 * watcher component notes what its Update hook reads each frame and can press back from inside
 * that hook, so a test compares its list frame by frame. Input is reached through static calls, so
 * the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Input.h"

using engine::Input;
using engine::KeyCode;

namespace inputtest {

// Notes, each frame, whether its hook saw the back key; can press it from
// its own hook, as a scene component reacting to something would.
class BackKeyWatcher : public engine::Component {
public:
    std::vector<bool> seen;
    bool pressInNextUpdate = false;

protected:
    void Update() override {
        seen.push_back(Input::BackKeyDown());
        if (pressInNextUpdate) {
            // Cleared before the press, so one request gives one press: frame 1 notes false and
            // presses, frame 2 notes true, frame 3 false again.
            pressInNextUpdate = false;
            Input::PressBack();
        }
    }
};

}  // namespace inputtest

MORAVEL_COMPONENT(inputtest::BackKeyWatcher, "Test.BackKeyWatcher", engine::Component) {}

namespace {

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        Input::Reset();
        watcher = e.CreateObject("watcher")->AddComponent<inputtest::BackKeyWatcher>();
        // One frame runs and its note is dropped, so each list starts with the first frame the
        // test itself steps.
        e.Step();
        watcher->seen.clear();
    }
    void TearDown() override { Input::Reset(); }
    engine::Engine e;
    inputtest::BackKeyWatcher* watcher = nullptr;
};

}  // namespace

TEST_F(InputTest, ABackPressBetweenFramesIsSeenByTheNextFrameOnly) {
    Input::PressBack();
    EXPECT_FALSE(Input::BackKeyDown()) << "not before the frame it belongs to";
    e.RunFrames(3);
    EXPECT_EQ(watcher->seen, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(Input::GetKeyDown(KeyCode::Return));
}

TEST_F(InputTest, ABackPressDuringAFrameIsSeenByTheFollowingFrame) {
    watcher->pressInNextUpdate = true;
    e.RunFrames(3);
    EXPECT_EQ(watcher->seen, (std::vector<bool>{false, true, false}));
}

TEST_F(InputTest, KeysAreIndependentAndResetForgetsThem) {
    Input::PressKey(KeyCode::Return);
    e.Step();
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::Return));
    EXPECT_FALSE(Input::BackKeyDown());
    Input::PressBack();
    // Drops a press that no frame has picked up yet, so the second note is false too.
    Input::Reset();
    e.Step();
    EXPECT_EQ(watcher->seen, (std::vector<bool>{false, false}));
}

TEST_F(InputTest, InjectedTouchesStayUntilChanged) {
    EXPECT_EQ(Input::TouchCount(), 0);
    Input::SetTouches(
        {{0, 10, 20, engine::TouchPhase::Began}, {1, 30, 40, engine::TouchPhase::Moved}});
    e.RunFrames(2);
    ASSERT_EQ(Input::TouchCount(), 2);
    EXPECT_EQ(Input::GetTouch(1).fingerId, 1);
    EXPECT_EQ(Input::GetTouch(1).x, 30);
    EXPECT_EQ(Input::GetTouch(1).phase, engine::TouchPhase::Moved);
    // Two touches have the indices 0 and 1, so 2 is the first one out of range.
    EXPECT_THROW(Input::GetTouch(2), std::out_of_range);
    Input::ClearTouches();
    EXPECT_EQ(Input::TouchCount(), 0);
}
