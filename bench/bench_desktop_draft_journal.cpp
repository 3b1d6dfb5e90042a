// What one typed key costs the interface thread in a draft's journal, beside what the key
// costs already (the text tab compares the whole buffer with the last one on each key): a
// composer draft of 200 characters and a text file of 64 KiB and 1 MiB, the key typed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <string>

#include "draft_journal.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::desktop::DraftJournal;

QString TextOf(qsizetype size) {
    QString text;
    text.reserve(size);
    while (text.size() < size) text += QStringLiteral("a line of a draft, typed by hand\n");
    return text.left(size);
}

// The baseline: the comparison each key already makes.
void BM_KeyCompareBaseline(benchmark::State& state) {
    QString before = TextOf(state.range(0));
    for (auto _ : state) {
        QString after = before + QLatin1Char('x');
        benchmark::DoNotOptimize(after == before);
        before = std::move(after);
        if (before.size() > state.range(0) + 4096) before.truncate(state.range(0));
    }
}

void BM_KeyJournalRecord(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / ("brelk-bench-journal-" + std::to_string(::getpid()));
    DraftJournal journal(folder / "A.journal");
    QString before = TextOf(state.range(0));
    journal.Record(QString(), before);
    for (auto _ : state) {
        QString after = before + QLatin1Char('x');
        journal.Record(before, after);
        before = std::move(after);
        if (before.size() > state.range(0) + 4096) {
            state.PauseTiming();
            before.truncate(state.range(0));
            journal.Clear();
            journal.Record(QString(), before);
            state.ResumeTiming();
        }
    }
    journal.Clear();
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace

BENCHMARK(BM_KeyCompareBaseline)
    ->Arg(200)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyJournalRecord)
    ->Arg(200)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
