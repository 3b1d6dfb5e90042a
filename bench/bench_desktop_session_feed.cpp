// The session feed's work per snapshot and page: grouping a full 200-row window into rounds,
// rebuilding its display rows, and merging one 50-row page read from the host (rows the
// window knows, and rows it does not). The page host answers at once with rows in their
// JSON form, so a merge includes reading them.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "desktop_bench_app.hpp"
#include "feed_row_view_model.hpp"
#include "round_feed.hpp"
#include "session_feed.hpp"
#include "session_tab_view_model.hpp"

namespace {

using namespace brelk;
using namespace brelk::desktop;

QCoreApplication& app() {
    return brelk::bench::desktop_app<QCoreApplication>("bench-desktop-session-feed");
}

// Rounds of ten rows: a prompt, thinking, a reply, three tool calls, thinking, the final
// reply with its file changes, a permission answer and the round's end.
tov::FeedRow feed_row(std::int32_t i) {
    static const char* kKinds[] = {"user", "thinking", "agent", "tool",       "tool",
                                   "tool", "thinking", "agent", "permission", "end"};
    tov::FeedRow row = tov::FeedRow::make(kKinds[i % 10],
                                          "row " + std::to_string(i) + " " + std::string(200, 'x'));
    row.index = i;
    if (row.kind == "tool") {
        row.status = "completed";
        row.output = R"({"exitCode":0,"stdout":"built\n","stderr":""})";
        row.changes = std::vector<tov::FileChange>{{.path = "src/a.cpp", .added = 3, .removed = 1}};
    } else if (row.kind == "end") {
        row.status = "end_turn";
    } else if (row.kind == "permission") {
        row.status = "allow-once";
    } else if (row.kind == "agent") {
        row.model = "model-1";
    } else if (row.kind == "user") {
        row.key = "k" + std::to_string(i);
    }
    return row;
}

struct PageHost {
    std::vector<tov::codec::RawJson> rows;

    explicit PageHost(std::int32_t count) {
        std::vector<tov::FeedRow> feed;
        for (std::int32_t i = 0; i < count; ++i) feed.push_back(feed_row(i));
        rows = tov::raw_rows(feed);
    }
    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            tov::CommandReply reply = tov::CommandReply::success();
            const auto from = std::min<std::size_t>(std::size_t(command.offset), rows.size());
            const auto to = std::min<std::size_t>(from + std::size_t(command.limit), rows.size());
            reply.rows = std::vector<tov::codec::RawJson>(rows.begin() + std::ptrdiff_t(from),
                                                          rows.begin() + std::ptrdiff_t(to));
            done(std::move(reply));
        };
    }
};

tov::SessionView session(std::int32_t count, std::int64_t revision) {
    tov::SessionView view;
    view.id = "0123456789abcdef0123456789abcdef";
    view.project = "/work/app";
    view.agent_id = "agent-1";
    view.state = "idle";
    view.count = count;
    view.feed_revision = revision;
    return view;
}

// A tab whose window follows the end of a 400-row feed and holds 200 rows.
std::unique_ptr<SessionTabViewModel> full_window(PageHost& host) {
    auto tab = std::make_unique<SessionTabViewModel>(
        "/work/app", "0123456789abcdef0123456789abcdef", host.Function());
    // Each growth is followed at once: the pace a person's window keeps is not measured here.
    tab->Feed().SetFollowPace(0);
    tab->Apply(session(200, 1));
    tab->Feed().LoadAsync(false, [] {});
    for (std::int32_t count = 250, revision = 2; count <= 400; count += 50, ++revision) {
        tab->Apply(session(count, revision));
        tab->Feed().LoadAsync(false, [] {});
    }
    return tab;
}

void BM_GroupFullWindow(benchmark::State& state) {
    app();
    PageHost host(400);
    auto tab = full_window(host);
    const auto& rows = tab->Feed().LoadedRows();
    if (rows.size() != 200) state.SkipWithError("the window is not full");
    QObject owner;
    std::vector<QObject*> items = RoundFeed::Group(rows, {}, &owner);
    for (auto _ : state) {
        items = RoundFeed::Group(rows, items, &owner);
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(BM_GroupFullWindow)->Unit(benchmark::kMicrosecond);

void BM_UpdateDisplayRowsFullWindow(benchmark::State& state) {
    app();
    PageHost host(400);
    auto tab = full_window(host);
    for (auto _ : state) tab->Feed().UpdateDisplayRows();
    state.counters["items"] = double(tab->Feed().DisplayRows().size());
}
BENCHMARK(BM_UpdateDisplayRowsFullWindow)->Unit(benchmark::kMicrosecond);

// A browsing window's refresh: the 50 rows ending at its last row read again and merged
// into the row view models it has.
void BM_MergeKnownPage(benchmark::State& state) {
    app();
    PageHost host(400);
    auto tab = full_window(host);
    for (auto _ : state) {
        tab->Feed().ReadPage(350, false, [](std::optional<SessionFeed::Rows> rows) {
            benchmark::DoNotOptimize(rows);
        });
    }
}
BENCHMARK(BM_MergeKnownPage)->Unit(benchmark::kMicrosecond);

// A jump: the window replaced by a page of 50 rows it did not hold.
void BM_MergeNewPage(benchmark::State& state) {
    app();
    PageHost host(400);
    auto tab = std::make_unique<SessionTabViewModel>(
        "/work/app", "0123456789abcdef0123456789abcdef", host.Function());
    tab->Apply(session(400, 1));
    std::int32_t row = 100;
    for (auto _ : state) {
        tab->Feed().JumpAsync(row, [] {});
        row = row == 100 ? 200 : 100;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_MergeNewPage)->Unit(benchmark::kMicrosecond);

}  // namespace
