// Per-frame cost of 10,000 running tweens beside a bare loop that evaluates
// the same easing curves and writes the same objects' scales. Goal: the
// tween frame within 2x of the bare loop. The last case writes into a packed
// array instead of scene objects, to show what the objects' memory costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"
#include "engine/tween/Tween.h"

namespace {

constexpr int kTweens = 10000;

engine::EaseType CurveFor(int i) {
    return static_cast<engine::EaseType>(i % engine::kEaseTypeCount);
}

void BM_TweenFrame(benchmark::State& state) {
    engine::Engine e;
    e.SetClock(engine::ClockMode::Virtual, 1.0 / 60);
    e.LoadSceneFromText("Bench", R"({"objects": []})");
    for (int i = 0; i < kTweens; ++i) {
        engine::TweenOptions o;
        o.time = 1.0f + static_cast<float>(i % 7) * 0.1f;
        o.ease = CurveFor(i);
        o.loop = engine::LoopType::PingPong;
        o.isLocal = true;
        engine::Tween::ScaleTo(e.CreateObject("o"), {2, 2, 2}, o);
    }
    e.Step();
    for (auto _ : state) {
        e.Step();  // the whole frame, tweens included
    }
    state.counters["tweens"] = static_cast<double>(engine::Tween::Count());
}
BENCHMARK(BM_TweenFrame)->Unit(benchmark::kMicrosecond);

void BM_BareEasingLoopOnObjects(benchmark::State& state) {
    engine::Engine e;
    e.LoadSceneFromText("Bench", R"({"objects": []})");
    std::vector<engine::Object*> objects;
    for (int i = 0; i < kTweens; ++i) objects.push_back(e.CreateObject("o"));
    std::vector<float> elapsed(kTweens, 0);
    const engine::Vector3 from = engine::Vector3::One(), to{2, 2, 2};
    for (auto _ : state) {
        for (int i = 0; i < kTweens; ++i) {
            const float duration = 1.0f + static_cast<float>(i % 7) * 0.1f;
            elapsed[i] += 1.0f / 60;
            if (elapsed[i] > duration) elapsed[i] -= duration;
            const float p = elapsed[i] / duration;
            objects[i]->localScale =
                engine::Vector3::LerpUnclamped(from, to, engine::Evaluate(CurveFor(i), p));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareEasingLoopOnObjects)->Unit(benchmark::kMicrosecond);

void BM_BareEasingLoopPacked(benchmark::State& state) {
    std::vector<engine::Vector3> scales(kTweens, engine::Vector3::One());
    std::vector<float> elapsed(kTweens, 0);
    const engine::Vector3 from = engine::Vector3::One(), to{2, 2, 2};
    for (auto _ : state) {
        for (int i = 0; i < kTweens; ++i) {
            const float duration = 1.0f + static_cast<float>(i % 7) * 0.1f;
            elapsed[i] += 1.0f / 60;
            if (elapsed[i] > duration) elapsed[i] -= duration;
            const float p = elapsed[i] / duration;
            scales[i] = engine::Vector3::LerpUnclamped(from, to, engine::Evaluate(CurveFor(i), p));
        }
        benchmark::DoNotOptimize(scales.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareEasingLoopPacked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
