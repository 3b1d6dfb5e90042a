// The session feed database: appends through the kept-open connection (also of a feed grown to
// 100 000 rows) and through a connection per write, agent messages applied to a running session
// through the update handler, and reads of a feed of 100 000 rows (a page of
// 100 rows, a full-text match, the history search with excerpt scoring and its
// full scan, whether it holds a message's row), and a read of the feed's end while the round's
// end commits.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_scale.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_sessions/feed_db.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "brelk/tov_sessions/feed_db_search.hpp"
#include "brelk/tov_sessions/runtime_apply.hpp"
#include "varied_markdown.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::sessions::FeedRow;
using brelk::sessions::feed_db::FeedDb;
namespace feed_db = brelk::sessions::feed_db;
namespace runtime = brelk::sessions::runtime;
using Json = nlohmann::json;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "bench-feed-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A tool row of typical size: a command and some lines of output.
FeedRow tool_row(std::int64_t n) {
    FeedRow row = FeedRow::make("tool", "cargo test --package parser -- case_" + std::to_string(n),
                                "completed");
    row.key = "call_" + std::to_string(n);
    std::string output;
    for (int line = 0; line < 8; ++line)
        output += "test case_" + std::to_string(n) + "_" + std::to_string(line) +
                  " ... ok (compiled lexer)\n";
    row.output = std::move(output);
    return row;
}

// A streamed agent message of one sentence.
FeedRow agent_row(std::int64_t n) {
    FeedRow row =
        FeedRow::make("agent", "The parser now accepts trailing commas in argument lists (step " +
                                   std::to_string(n) + ").");
    row.key = "msg_" + std::to_string(n);
    return row;
}

FeedRow row_of_size(std::int64_t size, std::int64_t n) {
    return size == 0 ? agent_row(n) : tool_row(n);
}

// Argument 0: short agent rows; 1: tool rows with eight lines of output.
void BM_FeedAppendKeepOpen(benchmark::State& state) {
    TempFolder tmp;
    FeedDb feed(tmp.path());
    feed.set_keep_open(true);
    std::int64_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(feed.append(row_of_size(state.range(0), n++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeedAppendKeepOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A feed grown to 100,000 rows through the kept-open connection, as a long session grows its
// own (a smoke run: 2,000). Argument 0: short agent rows; 1: tool rows.
void BM_FeedAppendTo100k(benchmark::State& state) {
    const std::int64_t rows = brelk::bench::unless_smoke<std::int64_t>(100000, 2000);
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder tmp;
        FeedDb feed(tmp.path());
        feed.set_keep_open(true);
        state.ResumeTiming();
        for (std::int64_t n = 0; n < rows; ++n)
            benchmark::DoNotOptimize(feed.append(row_of_size(state.range(0), n)));
        feed.release();
        state.PauseTiming();
        if (feed.next_index() != rows) state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FeedAppendTo100k)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FeedAppendConnectionPerWrite(benchmark::State& state) {
    TempFolder tmp;
    FeedDb feed(tmp.path());
    std::int64_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(feed.append(row_of_size(state.range(0), n++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeedAppendConnectionPerWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

Json update(Json body) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "session/update"},
                {"params", {{"sessionId", "a"}, {"update", std::move(body)}}}};
}

Json agent_message(std::int64_t n) {
    return update({{"sessionUpdate", "agent_message"},
                   {"messageId", "msg_" + std::to_string(n)},
                   {"content",
                    Json::array({Json{
                        {"type", "text"},
                        {"text", "The parser now accepts trailing commas in argument lists (step " +
                                     std::to_string(n) + ")."}}})}});
}

// 100 000 agent messages of a running session, each its own update.
// Argument 0: a busy link, idle only at the end (rows committed in groups);
// 1: the link goes idle after every message (each row committed alone).
void BM_ApplyAgentMessages(benchmark::State& state) {
    const bool idle_each = state.range(0) == 1;
    const std::int64_t kMessages = brelk::bench::unless_smoke<std::int64_t>(100000, 1000);
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder tmp;
        brelk::tov::SessionView view;
        view.id = "s1";
        view.project = "/work/app";
        runtime::SessionHandle handle(runtime::Session::open(view, tmp.path() / "s1"),
                                      std::make_shared<runtime::SessionEnvironment>());
        std::vector<Json> messages;
        messages.reserve(kMessages);
        for (std::int64_t n = 0; n < kMessages; ++n) messages.push_back(agent_message(n));
        runtime::apply_agent_message(
            handle, 0, update({{"sessionUpdate", "state_update"}, {"state", "running"}}));
        state.ResumeTiming();
        for (const Json& message : messages) {
            runtime::apply_agent_message(handle, 0, message);
            if (idle_each) runtime::flush_agent_rows(handle, 0);
        }
        runtime::apply_agent_message(handle, 0,
                                     update({{"sessionUpdate", "state_update"},
                                             {"state", "idle"},
                                             {"stopReason", "end_turn"}}));
        state.PauseTiming();
        if (runtime::snapshot_view(handle).count != kMessages + 1)
            state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ApplyAgentMessages)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One feed of 100 000 rows shared by the read benchmarks, written as a running
// session writes it (through the kept connection, a group at a time), so that
// its full-text index has the segments such a feed has.
class LargeFeed {
  public:
    static inline const std::int32_t kRows = brelk::bench::unless_smoke(100000, 2000);
    // A term of one row's output, seven ninths of the way in (case_77777_3 of 100,000 rows).
    static std::string one_row_term() { return "case_" + std::to_string(kRows * 7 / 9) + "_3"; }

    static LargeFeed& get() {
        static LargeFeed feed;
        return feed;
    }
    const fs::path& folder() const { return tmp_.path(); }

  private:
    LargeFeed() {
        FeedDb feed(tmp_.path());
        feed.set_keep_open(true);
        for (std::int32_t i = 0; i < kRows; ++i) feed.append(tool_row(i));
        feed.release();
        if (feed.next_index() != kRows ||
            FeedDb::open(tmp_.path(), false).feed->next_index() != kRows)
            throw std::runtime_error("rows missing");
    }
    TempFolder tmp_;
};

// Idle session: each page opens its own read-only connection.
void BM_FeedPage100Of100k(benchmark::State& state) {
    auto opened = FeedDb::open(LargeFeed::get().folder(), false);
    std::int32_t from = 0;
    for (auto _ : state) {
        const auto rows = opened.feed->read_rows(from, 100);
        if (rows.size() != 100) state.SkipWithError("short page");
        from = (from + 7919) % (LargeFeed::kRows - 100);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_FeedPage100Of100k)->Unit(benchmark::kMicrosecond);

// Running session: pages read through the cached connection.
void BM_FeedPage100Of100kKeepOpen(benchmark::State& state) {
    auto opened = FeedDb::open(LargeFeed::get().folder(), false);
    opened.feed->set_keep_open(true);
    opened.feed->update(tool_row(0));  // opens the cached connection
    std::int32_t from = 0;
    for (auto _ : state) {
        const auto rows = opened.feed->read_rows(from, 100);
        if (rows.size() != 100) state.SkipWithError("short page");
        from = (from + 7919) % (LargeFeed::kRows - 100);
    }
    opened.feed->release();
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_FeedPage100Of100kKeepOpen)->Unit(benchmark::kMicrosecond);

// The bare full-text match of the history search: newest 64 hits of a
// three-letter term found in every row, and of a term found in one row.
void BM_FeedFtsMatchOf100k(benchmark::State& state) {
    auto db = feed_db::open_connection(LargeFeed::get().folder() / feed_db::kDatabaseName, true);
    if (!db) {
        state.SkipWithError("open");
        return;
    }
    const std::string term =
        state.range(0) == 0 ? "\"lex\"" : "\"" + LargeFeed::one_row_term() + "\"";
    for (auto _ : state) {
        auto st = db->prepare(
            "SELECT r.text, r.output, r.kind, r.status FROM rows_fts JOIN rows_search r ON r.id = "
            "rows_fts.rowid "
            "WHERE rows_fts MATCH ?1 ORDER BY rows_fts.rowid DESC LIMIT 64");
        if (!st || !st->bind(1, std::string_view(term))) {
            state.SkipWithError("prepare");
            break;
        }
        int hits = 0;
        for (;;) {
            const auto more = st->step();
            if (!more || !*more) break;
            ++hits;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_FeedFtsMatchOf100k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Argument 0: a term in every row (64 candidates scored); 1: a term in one row.
void BM_SearchFtsOf100k(benchmark::State& state) {
    auto db = feed_db::open_connection(LargeFeed::get().folder() / feed_db::kDatabaseName, true);
    if (!db) {
        state.SkipWithError("open");
        return;
    }
    const std::string one = LargeFeed::one_row_term();
    const feed_db::SearchQuery query =
        state.range(0) == 0 ? feed_db::SearchQuery{{"compiled lexer"}, true, "\"compiled lexer\""}
                            : feed_db::SearchQuery{{one}, true, "\"" + one + "\""};
    for (auto _ : state) {
        auto hit = feed_db::search_fts(*db, query);
        if (!hit) state.SkipWithError("no hit");
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_SearchFtsOf100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The scan's worst case: a term in no row, every row scored.
void BM_SearchScanOf100k(benchmark::State& state) {
    auto db = feed_db::open_connection(LargeFeed::get().folder() / feed_db::kDatabaseName, true);
    if (!db) {
        state.SkipWithError("open");
        return;
    }
    const feed_db::SearchQuery query{{"zebra"}, true, std::nullopt};
    for (auto _ : state) {
        auto hit = feed_db::search_scan(*db, query);
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_SearchScanOf100k)->Unit(benchmark::kMillisecond);

// A feed of 100 000 rows shaped as rounds are: each a person's message (a prompt of a few
// hundred bytes, keyed as the host keys it) followed by 49 rows of tool calls and replies.
class RoundsFeed {
  public:
    static inline const std::int32_t kRows = brelk::bench::unless_smoke(100000, 2000);
    static constexpr std::int32_t kRoundRows = 50;
    static std::string message_id(std::int32_t round) {
        return brelk::tov::local::join_colon("agent-1", "key-" + std::to_string(round));
    }

    static RoundsFeed& get() {
        static RoundsFeed feed;
        return feed;
    }
    const fs::path& folder() const { return tmp_.path(); }

  private:
    RoundsFeed() {
        FeedDb feed(tmp_.path());
        feed.set_keep_open(true);
        for (std::int32_t i = 0; i < kRows; ++i) {
            if (i % kRoundRows != 0) {
                feed.append(tool_row(i));
                continue;
            }
            FeedRow row = FeedRow::make(
                "user", "Fix the failing parser test case_" + std::to_string(i) +
                            " and explain what broke; keep the public interface as it is. " +
                            std::string(200, 'x'));
            row.key = message_id(i / kRoundRows);
            feed.append(std::move(row));
        }
        feed.release();
    }
    TempFolder tmp_;
};

// Whether the feed holds a message's row, as a send asks it of a running session (the kept
// connection). Argument 0: a new message (no row: the answer of almost every send); 1: the
// message of a round nine tenths of the way back (a repeat sent long after); 2: the first look
// of a handle (a host started anew), which reads the keys of every user row; 3: beside them, the
// look this replaced, the "user" rows among the last 200 read page by page, which missed the
// second. The feed's index of user rows is made before the timing (once per feed, by its first
// look).
void BM_FeedHoldsMessageOf100k(benchmark::State& state) {
    const std::int32_t rounds = RoundsFeed::kRows / RoundsFeed::kRoundRows;
    const std::string id = RoundsFeed::message_id(state.range(0) == 1 ? rounds / 10 : rounds);
    const bool expected = state.range(0) == 1;
    const auto open = [] {
        auto opened = FeedDb::open(RoundsFeed::get().folder(), false);
        opened.feed->set_keep_open(true);
        opened.feed->update(tool_row(1));  // opens the kept connection
        return std::move(opened.feed);
    };
    auto feed = open();
    (void)feed->holds_message(id);
    for (auto _ : state) {
        bool held = false;
        if (state.range(0) == 3) {
            const std::int32_t end = feed->next_index();
            for (std::int32_t from = end; from > 0 && end - from < 200 && !held;) {
                from = std::max(0, from - 100);
                for (const FeedRow& row : feed->read_rows(from, 100))
                    held = held || (row.kind == "user" && row.key == id);
            }
        } else {
            if (state.range(0) == 2) {
                state.PauseTiming();
                feed->release();
                feed = open();
                state.ResumeTiming();
            }
            held = feed->holds_message(id);
            if (held != expected) state.SkipWithError("wrong answer");
        }
        benchmark::DoNotOptimize(held);
    }
    feed->release();
}
BENCHMARK(BM_FeedHoldsMessageOf100k)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A window that follows a running session reads the feed's end while the round's end commits a
// reply of 100 KB of Markdown (its full-text entries, the commit, the connection's close), the
// read asked a moment after the commit began. Argument 0: the reply's row alone, which the
// handle holds; 1: the same row with the one before the round, which only the database has, so
// the read waits on the commit (as every read did before the handle held its latest rows).
void BM_FeedEndReadDuringTheRoundsCommit(benchmark::State& state) {
    const std::string reply = brelk::bench::varied_markdown(100 * 1024);
    const std::int32_t before_round = state.range(0) == 1 ? 1 : 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder tmp;
        FeedDb feed(tmp.path());
        feed.append(FeedRow::make("user", "before the round"));
        feed.set_keep_open(true);
        feed.append(FeedRow::make("user", "write the guide"));
        feed.append(FeedRow::make("agent", reply));
        std::thread commit([&feed] { feed.release(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
        const auto page = feed.read_page(2 - before_round * 2, 100);
        state.PauseTiming();
        commit.join();
        if (page.empty() || page.back().json.size() < reply.size())
            state.SkipWithError("the reply's row is missing");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FeedEndReadDuringTheRoundsCommit)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(brelk::bench::unless_smoke(40, 3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
