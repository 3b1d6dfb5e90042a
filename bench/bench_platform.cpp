#include <benchmark/benchmark.h>

#include <string>

#include "brelk/platform/hash.hpp"
#include "brelk/platform/random.hpp"

static void BM_Sha256_64KiB(benchmark::State& state) {
    const std::string data(64 * 1024, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(brelk::platform::sha256_hex(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_Sha256_64KiB);

static void BM_NewUuid(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(brelk::platform::new_uuid_hex());
}
BENCHMARK(BM_NewUuid);
