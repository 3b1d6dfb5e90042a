// Writing texts as JSON strings where they are largest: a shell result's output into the
// session journal (held in memory and read from its capture file), a command's captured
// output that spilled, and a run result's text through the host codec under both rules.
// Each text is 1 MiB of command output: lines of ASCII with a tab, a quote and a backslash,
// and every eighth line in German and Chinese with an emoji.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "brelk/session/journal.hpp"
#include "brelk/shell/captured_output.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "program_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelk;

std::string command_output() {
    std::string out;
    for (int line = 0; out.size() < (1u << 20); ++line) {
        out += "src/module_" + std::to_string(line) + ".cpp:\tbuilt \"ok\" in C:\\build\n";
        if (line % 8 == 0) out += "Gr\u00FC\u00DFe \u4E16\u754C \U0001F600 done\n";
    }
    return out;
}

const std::string& output() {
    static const std::string text = command_output();
    return text;
}

void BM_JournalShellResult(benchmark::State& state) {
    const bool from_file = state.range(0) == 1;
    brelk::bench::TempDir folder;
    const fs::path capture = folder.path / "capture";
    std::ofstream(capture, std::ios::binary) << output();
    const int fd = ::open(capture.c_str(), O_RDONLY | O_CLOEXEC);
    std::mutex guard;
    const session::journal::CapturedOutput out =
        from_file ? session::journal::CapturedOutput(session::journal::CaptureFile{fd, &guard})
                  : session::journal::CapturedOutput(std::string_view(output()));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(folder.path / "events.jsonl");
        session::journal::Journal journal(folder.path / "events.jsonl");
        state.ResumeTiming();
        const session::journal::ShellResult result{out, std::string_view(), 0, false};
        if (!session::journal::append_shell_result(journal, "make", "call_1", result))
            state.SkipWithError("append failed");
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output().size()));
}
BENCHMARK(BM_JournalShellResult)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CapturedOutputSpilled(benchmark::State& state) {
    brelk::bench::TempDir folder;
    shell::CapturedOutput capture(folder.path);
    if (!capture.push(output())) state.SkipWithError("push failed");
    for (auto _ : state) {
        std::string json;
        if (!capture.write_json_string(json)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output().size()));
}
BENCHMARK(BM_CapturedOutputSpilled)->Unit(benchmark::kMillisecond);

void BM_CodecText(benchmark::State& state) {
    const auto rules =
        state.range(0) == 1 ? tov::codec::Rules::desktop_events() : tov::codec::Rules::host();
    for (auto _ : state) {
        std::string json;
        tov::codec::Writer w(json, rules);
        w.text(output());
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output().size()));
}
BENCHMARK(BM_CodecText)->ArgName("desktop")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
