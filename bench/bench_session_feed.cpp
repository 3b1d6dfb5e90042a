// A session's feed under its agent: agent messages applied one by one through
// the update handler while the session runs, and the history search of a feed
// of 100 000 rows (full-text with excerpt scoring, and the full scan).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "brelk/tov_sessions/feed_db.hpp"
#include "brelk/tov_sessions/feed_db_search.hpp"
#include "brelk/tov_sessions/runtime_apply.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::sessions::FeedRow;
using Json = nlohmann::json;
namespace feed_db = brelk::sessions::feed_db;
namespace runtime = brelk::sessions::runtime;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "bench-session-feed-XXXXXX").string();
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

Json update(Json body) {
    return Json{{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "a"}, {"update", std::move(body)}}}};
}

Json agent_message(std::int64_t n) {
    return update({{"sessionUpdate", "agent_message"},
                   {"messageId", "msg_" + std::to_string(n)},
                   {"content", Json::array({Json{{"type", "text"},
                                                  {"text", "The parser now accepts trailing commas in argument lists (step " +
                                                               std::to_string(n) + ")."}}})}});
}

// 100 000 agent messages of a running session, each its own update.
// Argument 0: a busy link, idle only at the end (rows committed in groups);
// 1: the link goes idle after every message (each row committed alone).
void BM_ApplyAgentMessages(benchmark::State& state) {
    const bool idle_each = state.range(0) == 1;
    constexpr std::int64_t kMessages = 100000;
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
        runtime::apply_agent_message(handle, 0,
                                     update({{"sessionUpdate", "state_update"}, {"state", "running"}}));
        state.ResumeTiming();
        for (const Json& message : messages) {
            runtime::apply_agent_message(handle, 0, message);
            if (idle_each) runtime::flush_agent_rows(handle, 0);
        }
        runtime::apply_agent_message(
            handle, 0, update({{"sessionUpdate", "state_update"}, {"state", "idle"}, {"stopReason", "end_turn"}}));
        state.PauseTiming();
        if (runtime::snapshot_view(handle).count != kMessages + 1) state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ApplyAgentMessages)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A feed of 100 000 rows: tool rows with eight lines of output each.
class LargeFeed {
  public:
    static constexpr std::int32_t kRows = 100000;
    static LargeFeed& get() {
        static LargeFeed feed;
        return feed;
    }
    fs::path database() const { return tmp_.path() / feed_db::kDatabaseName; }

  private:
    LargeFeed() {
        if (!feed_db::prepare_feed(tmp_.path(), database(), false, false)) throw std::runtime_error("prepare");
        auto db = feed_db::open_connection(database(), false);
        if (!db || !db->exec("BEGIN")) throw std::runtime_error("open");
        for (std::int32_t i = 0; i < kRows; ++i) {
            FeedRow row = FeedRow::make("tool", "cargo test --package parser -- case_" + std::to_string(i), "completed");
            std::string output;
            for (int line = 0; line < 8; ++line)
                output += "test case_" + std::to_string(i) + "_" + std::to_string(line) + " ... ok (compiled lexer)\n";
            row.output = std::move(output);
            row.index = i;
            if (!feed_db::write_row(*db, row)) throw std::runtime_error("write");
        }
        if (!db->exec("COMMIT")) throw std::runtime_error("commit");
    }
    TempFolder tmp_;
};

// Argument 0: a term in every row (64 candidates scored); 1: a term in one row.
void BM_SearchFtsOf100k(benchmark::State& state) {
    auto db = feed_db::open_connection(LargeFeed::get().database(), true);
    if (!db) {
        state.SkipWithError("open");
        return;
    }
    const feed_db::SearchQuery query = state.range(0) == 0
                                           ? feed_db::SearchQuery{{"compiled lexer"}, true, "\"compiled lexer\""}
                                           : feed_db::SearchQuery{{"case_77777_3"}, true, "\"case_77777_3\""};
    for (auto _ : state) {
        auto hit = feed_db::search_fts(*db, query);
        if (!hit) state.SkipWithError("no hit");
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_SearchFtsOf100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The scan's worst case: a term in no row, every row scored.
void BM_SearchScanOf100k(benchmark::State& state) {
    auto db = feed_db::open_connection(LargeFeed::get().database(), true);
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

}  // namespace
