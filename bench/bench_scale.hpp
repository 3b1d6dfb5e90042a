#pragma once

// scripts/bench-smoke runs every benchmark once, briefly, to prove it still works. With
// BRELK_BENCH_SMOKE set, a benchmark that fixes its own repetitions or builds a large fixture
// takes the small figure instead: the same code runs, on less.
//
//     BENCHMARK(BM_PanFrame)->Iterations(brelk::bench::unless_smoke(300, 2));

#include <cstdlib>

namespace brelk::bench {

inline bool smoke_run() { return std::getenv("BRELK_BENCH_SMOKE") != nullptr; }

template <class T>
T unless_smoke(T full, T smoke) {
    return smoke_run() ? smoke : full;
}

}  // namespace brelk::bench
