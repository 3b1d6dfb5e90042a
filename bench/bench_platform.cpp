#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_scale.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/process.hpp"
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

// A command's start from a process as large as a busy agent (argument: MiB resident, 32 in a
// smoke run): Process::spawn of /bin/true, from the call to the program running (spawn returns
// once the child has exec'd), with pipes for its three streams as the shell tool gives them.
// BM_ForkedStart beside it is a plain fork and exec of the same program from the same process,
// timed alike: what a start costs when the child gets a copy of the parent's page tables.
namespace {

std::vector<char>& resident_heap(std::int64_t mib) {
    static std::vector<char> heap;
    const auto bytes = static_cast<std::size_t>(mib) << 20;
    if (heap.size() != bytes) {
        std::vector<char>(bytes, 0).swap(heap);
        for (std::size_t i = 0; i < heap.size(); i += 4096) heap[i] = static_cast<char>(i);
    }
    return heap;
}

std::int64_t heap_mib(std::int64_t wanted) {
    return brelk::bench::unless_smoke(wanted, std::min<std::int64_t>(wanted, 32));
}

}  // namespace

static void BM_CommandStart(benchmark::State& state) {
    benchmark::DoNotOptimize(resident_heap(heap_mib(state.range(0))).data());
    brelk::platform::SpawnOptions options;
    options.program = "/bin/true";
    options.environment = {"PATH=/usr/bin:/bin"};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto child = brelk::platform::Process::spawn(options);
        const auto started = std::chrono::steady_clock::now();
        if (!child) {
            state.SkipWithError("spawn failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(started - start).count());
        static_cast<void>(child->wait());
    }
}
BENCHMARK(BM_CommandStart)->Arg(0)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_ForkedStart(benchmark::State& state) {
    benchmark::DoNotOptimize(resident_heap(heap_mib(state.range(0))).data());
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    char path_entry[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path_entry, nullptr};
    for (auto _ : state) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(program, argv, envp);
            ::_exit(127);
        }
        ::close(report[1]);
        char byte = 0;
        while (::read(report[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const auto started = std::chrono::steady_clock::now();
        ::close(report[0]);
        state.SetIterationTime(std::chrono::duration<double>(started - start).count());
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_ForkedStart)->Arg(0)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);
