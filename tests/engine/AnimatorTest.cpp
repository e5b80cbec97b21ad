#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/animation/Animator.h"
#include "engine/core/Engine.h"
#include "engine/core/Object.h"

namespace {

// A controller file may give a looping clip any positive length; one far
// shorter than a frame must still let the frame end.
TEST(AnimatorTest, ALoopingClipFarShorterThanTheStepStillEndsTheStep) {
    engine::Engine e;
    std::string error;
    auto controller = engine::AnimatorController::FromJson(R"({"states": [
        {"name": "Spin", "clip": {"length": 1e-30, "loop": true,
                                  "events": [ {"time": 0, "function": "Poke"} ]}} ]})",
                                                           error);
    ASSERT_NE(controller, nullptr) << error;
    engine::Object* o = e.CreateObject("Spinner");
    auto* probe = o->AddComponent<enginetest::Probe>();
    auto* animator = o->AddComponent<engine::Animator>();
    animator->SetController(controller);
    animator->Advance(1.0f / 60);
    EXPECT_GT(probe->pokes, 0);
    EXPECT_LT(animator->StateTime(), 1e-30f);
    EXPECT_TRUE(animator->IsInState("Spin"));
}

}  // namespace
