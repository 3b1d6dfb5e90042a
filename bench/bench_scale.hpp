#pragma once

// scripts/bench-smoke runs every benchmark once, briefly, to prove it still works. With
// BRELK_BENCH_SMOKE set, a benchmark that fixes its own repetitions or builds a large fixture
// takes the small figure instead: the same code runs, on less.
//
//     BENCHMARK(BM_PanFrame)->Iterations(brelk::bench::unless_smoke(300, 2));

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace brelk::bench {

inline bool smoke_run() { return std::getenv("BRELK_BENCH_SMOKE") != nullptr; }

template <class T>
T unless_smoke(T full, T smoke) {
    return smoke_run() ? smoke : full;
}

// One iteration in a smoke run, as many as the library chooses otherwise: for a benchmark whose
// iterations pause the timer around costly set-up, which the library does not count.
//
//     BENCHMARK(BM_LoadCatalog)->Apply(brelk::bench::once_if_smoke);
inline void once_if_smoke(benchmark::internal::Benchmark* b) {
    if (smoke_run()) b->Iterations(1);
}

}  // namespace brelk::bench
