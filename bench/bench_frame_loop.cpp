// Per-frame cost of the engine's each-frame hooks and task resumption,
// beside a bare loop of virtual calls over the same number of objects.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Engine.h"
#include "engine/core/Object.h"

namespace {

constexpr int kCount = 10000;

class Ticker : public engine::Component {
public:
    int ticks = 0;

protected:
    // Same body as BareTicker, so the two cases differ in how the call arrives; DoNotOptimize
    // keeps the compiler from dropping the increment.
    void Update() override { benchmark::DoNotOptimize(++ticks); }
};

struct Bare {
    virtual ~Bare() = default;
    virtual void Update() = 0;
};
struct BareTicker : Bare {
    int ticks = 0;
    void Update() override { benchmark::DoNotOptimize(++ticks); }
};

void BM_BareVirtualCalls(benchmark::State& state) {
    std::vector<std::unique_ptr<Bare>> objects;
    for (int i = 0; i < kCount; ++i) objects.push_back(std::make_unique<BareTicker>());
    for (auto _ : state)
        for (auto& o : objects) o->Update();
    // Counts objects, not passes: three iterations report 30,000 items, so the rate compares
    // directly with the hook and task cases.
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_EachFrameHooks(benchmark::State& state) {
    engine::Engine e;
    for (int i = 0; i < kCount; ++i) e.CreateObject("t")->AddComponent<Ticker>();
    e.Step();  // starts
    for (auto _ : state) e.Step();
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Never finishes, so the same kCount tasks stay suspended between frames and no timed step pays
// for creating or ending one.
engine::Task Forever() {
    for (;;) co_await engine::WaitForNextFrame();
}

class Holder : public engine::Component {};

void BM_TaskResumes(benchmark::State& state) {
    engine::Engine e;
    auto* h = e.CreateObject("h")->AddComponent<Holder>();
    for (int i = 0; i < kCount; ++i) h->StartCoroutine(Forever());
    // Untimed, so what the first frame does for new tasks stays out of the result.
    e.Step();
    for (auto _ : state) e.Step();
    state.SetItemsProcessed(state.iterations() * kCount);
}

// No objects and no tasks: the fixed cost of Step, which the other engine cases include.
void BM_EmptyFrame(benchmark::State& state) {
    engine::Engine e;
    for (auto _ : state) e.Step();
}

}  // namespace

BENCHMARK(BM_BareVirtualCalls);
BENCHMARK(BM_EachFrameHooks);
BENCHMARK(BM_TaskResumes);
BENCHMARK(BM_EmptyFrame);
BENCHMARK_MAIN();
