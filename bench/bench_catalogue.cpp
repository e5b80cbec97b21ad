// The content catalogue's rewrite after one more stored file, for
// configurations of 2,000 and 20,000 contents: the text kept between
// rewrites (CatalogueText) against a whole serialization of the same list
// (AllContents::ToJson), which is what every rewrite cost when each one
// built the catalogue again.
//
// Each case adds 200 entries to the list it starts with.
//
// Goal: a rewrite within a frame's budget (a few milliseconds) at 20,000
// entries; a download run rewrites the catalogue after the files of each
// frame, so a rewrite that costs tens of milliseconds sets the run's pace.
#include <benchmark/benchmark.h>

#include <string>

#include "api/ContentData.h"

using namespace Kelmo::API;

namespace {

ContentData Entry(int i) {
    ContentData c;
    c.UUID = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    c.path = "https://api.example.com/content/" + c.UUID + "/1/" + c.UUID + ".png";
    c.version = "1";
    c.mime_type = "image/png";
    c.size = 37028;
    return c;
}

AllContents List(int entries) {
    AllContents list;
    for (int i = 0; i < entries; ++i) list.collection.push_back(Entry(i));
    return list;
}

void BM_CatalogueRewriteKeptText(benchmark::State& state) {
    AllContents list = List(static_cast<int>(state.range(0)));
    CatalogueText text;
    benchmark::DoNotOptimize(text.Indented(list));
    int next = static_cast<int>(list.collection.size());
    for (auto _ : state) {
        list.collection.push_back(Entry(next++));
        benchmark::DoNotOptimize(text.Indented(list));
    }
}

void BM_CatalogueRewriteWhole(benchmark::State& state) {
    AllContents list = List(static_cast<int>(state.range(0)));
    int next = static_cast<int>(list.collection.size());
    for (auto _ : state) {
        list.collection.push_back(Entry(next++));
        benchmark::DoNotOptimize(list.ToJson(true));
    }
}

}  // namespace

BENCHMARK(BM_CatalogueRewriteKeptText)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueRewriteWhole)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
