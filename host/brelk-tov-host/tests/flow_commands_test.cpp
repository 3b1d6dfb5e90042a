// The flow verbs below the dispatcher: log paging, run lookup, breakpoints and the
// flow files that "flow-create" makes.
#include "verbs/flow_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "brelk/common/channel.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "flows/flow_create.hpp"
#include "flows/flow_logs.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;

// A run state with `buffered` lines in its log and `dropped` more refused.
flows::FlowRunState log_of(std::size_t buffered, std::size_t dropped) {
    // The split holds only if `buffered` equals the line limit whenever `dropped` is not 0.
    // push_run_log keeps lines until the limit and counts the rest, so (1000, 5) would give 1005
    // buffered lines and none dropped.
    flows::FlowRunState state;
    for (std::size_t i = 0; i < buffered + dropped; ++i)
        flows::push_run_log(state, "info", std::nullopt, "line");
    return state;
}

TEST(FlowLogPage, TheLimitLineFollowsTheLastBufferedLine) {
    const flows::FlowRunState state = log_of(flows::kLogLineLimit, 5);
    ASSERT_EQ(state.dropped_log_lines, 5u);

    const auto tail = verbs::page_buffered_log(state, 9990, 50);
    ASSERT_EQ(tail.size(), 11u);
    EXPECT_EQ(tail.front().seq, 9991);
    EXPECT_EQ(tail[9].seq, 10000);
    EXPECT_EQ(tail.back().level, "warn");
    // The limit line takes the number after the last buffered one, so a reader that pages on by
    // the last number it saw gets past it too.
    EXPECT_EQ(tail.back().seq, 10001);
    EXPECT_EQ(tail.back().message, "Log limit reached (10000); 5 additional entries omitted.");

    // All 10000 buffered lines are skipped here, which leaves the limit line alone. One step
    // further, at 10001, the log is at its end.
    const auto only = verbs::page_buffered_log(state, 10000, 50);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].level, "warn");
    EXPECT_TRUE(verbs::page_buffered_log(state, 10001, 50).empty());
    // A full page leaves the limit line to the next one.
    EXPECT_EQ(verbs::page_buffered_log(state, 9990, 10).back().seq, 10000);
}

// Runs pages over 1000 buffered lines with none dropped, so no limit line can blur the sizes.
TEST(FlowLogPage, LimitAndOffsetAreClamped) {
    const flows::FlowRunState state = log_of(1000, 0);
    struct Case {
        std::int32_t offset;
        std::int32_t limit;
        std::size_t size;
        std::int64_t first;
    };
    for (const Case& c : {Case{0, 0, 1, 1}, Case{0, 1000, 500, 1}, Case{-5, 2, 2, 1},
                          Case{998, 50, 2, 999}, Case{1000, 50, 0, 0}, Case{5000, 50, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.limit));
        const auto page = verbs::page_buffered_log(state, c.offset, c.limit);
        ASSERT_EQ(page.size(), c.size);
        if (!page.empty()) {
            EXPECT_EQ(page.front().seq, c.first);
        }
    }
}

// The lines a run handed to the store page as its buffered log did, the log-limit line
// included, and come back as they were when they cannot be stored.
TEST(FlowLogPage, LinesHandedToTheStorePageAsTheBufferedLog) {
    struct Log {
        std::size_t buffered;
        std::size_t dropped;
    };
    struct Page {
        std::int32_t offset;
        std::int32_t limit;
    };
    const std::vector<Page> pages{{0, 0},      {0, 500},    {-5, 2},    {998, 50},   {999, 1},
                                  {1000, 50},  {1001, 50},  {5000, 50}, {9990, 50},  {9990, 10},
                                  {10000, 50}, {10001, 50}, {9999, 2},  {10002, 500}};
    // The log-limit line is made when it is asked for: only its time may differ.
    const auto same = [](const stores::FlowLogRow& a, const stores::FlowLogRow& b) {
        return a.seq == b.seq && a.level == b.level && a.node_id == b.node_id &&
               a.message == b.message &&
               (a.message.starts_with("Log limit reached") || a.timestamp == b.timestamp);
    };
    // Covers an empty log, a partly filled one, one exactly at the limit and one with 5 lines
    // beyond it. Only the last has a limit line before the hand-over.
    for (const Log log :
         {Log{0, 0}, Log{1000, 0}, Log{flows::kLogLineLimit, 0}, Log{flows::kLogLineLimit, 5}}) {
        SCOPED_TRACE(std::to_string(log.buffered) + "+" + std::to_string(log.dropped));
        flows::FlowRun run("r", "/p", "/p/a.brelkflow");
        run.with_state([&](flows::FlowRunState& s) {
            for (std::size_t i = 0; i < log.buffered + log.dropped; ++i)
                flows::push_run_log(s, i % 2 ? "info" : "warn",
                                    i % 3 ? std::optional<std::string>("n") : std::nullopt,
                                    "line " + std::to_string(i));
        });
        // Takes all pages in one call under the run's state, so that the same set can be compared
        // before the hand-over and during it.
        const auto page_all = [&] {
            std::vector<std::vector<stores::FlowLogRow>> all;
            run.with_state([&](const flows::FlowRunState& s) {
                for (const Page& p : pages)
                    all.push_back(verbs::page_buffered_log(s, p.offset, p.limit));
            });
            return all;
        };
        const auto before = page_all();
        // With 5 dropped lines this holds 10001 entries, the last being the limit line, and the
        // handed list has to match it entry by entry.
        const auto entries = flows::buffered_log_entries(run);
        const auto count = flows::run_view(run, {}).log_count;

        const auto handed = flows::hand_log_to_store(run);
        ASSERT_TRUE(handed);
        ASSERT_EQ(handed->size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_TRUE(same((*handed)[i], entries[i])) << i;
        // Asking again while the lines are still out gives a result equal to the first, so a
        // repeated call does not lose them or hand out an empty log.
        EXPECT_EQ(flows::hand_log_to_store(run), handed);
        // The lines have been handed over but not stored yet, and the count that views report must
        // not drop in between.
        EXPECT_EQ(flows::run_view(run, {}).log_count, count);
        const auto during = page_all();
        ASSERT_EQ(during.size(), before.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(std::to_string(pages[p].offset) + "/" + std::to_string(pages[p].limit));
            ASSERT_EQ(during[p].size(), before[p].size());
            for (std::size_t i = 0; i < before[p].size(); ++i)
                EXPECT_TRUE(same(during[p][i], before[p][i])) << i;
        }
        // A line pushed while they are being stored is only counted, as in a full log.
        run.with_state(
            [](flows::FlowRunState& s) { flows::push_run_log(s, "info", std::nullopt, "late"); });
        EXPECT_EQ(flows::run_view(run, {}).log_count, count);

        // The way back for a store that could not take the lines: the run becomes the holder of
        // its log again.
        flows::take_log_back(run);
        // Even the log that began empty now has one entry, the limit line. Its late line was
        // refused because storing was under way and not because 10000 lines were reached.
        const auto back = flows::buffered_log_entries(run);
        // The late line counts among the dropped ones now.
        ASSERT_EQ(back.size(), log.buffered + 1);
        // Stops at the buffered lines on purpose. For the log with 5 dropped lines the entry after
        // them has changed, as its count went from 5 to 6.
        for (std::size_t i = 0; i < log.buffered; ++i) EXPECT_TRUE(same(back[i], entries[i])) << i;
        EXPECT_EQ(back.back().message, "Log limit reached (10000); " +
                                           std::to_string(log.dropped + 1) +
                                           " additional entries omitted.");
        run.with_state([&](const flows::FlowRunState& s) {
            EXPECT_FALSE(s.storing_log);
            EXPECT_EQ(s.log_lines.size(), log.buffered);
            EXPECT_EQ(s.dropped_log_lines, log.dropped + 1);
        });
    }
}

// Drives the stem function through names that lose characters, names that end up empty and names
// in other scripts.
TEST(FlowFileStem, KeepsLettersDigitsUnderscoresAndDashesOfAnyScript) {
    struct Case {
        std::optional<std::string> requested;
        std::string stem;
    };
    // One extension is cut off, in any case of letters, and then unfit characters are dropped:
    // "x.brelkflow.brelkflow" loses its last part and the dot, which gives "xbrelkflow". If
    // nothing is left, the stem is "new-flow". The sign № goes while ½ and ٣ stay, and a byte that
    // is not valid UTF-8 is dropped. The space after \xff also ends the hex escape.
    for (const Case& c :
         {Case{"My Flow!.BRELKFLOW", "MyFlow"}, Case{std::nullopt, "new-flow"},
          Case{"  ", "new-flow"}, Case{"!!!", "new-flow"}, Case{".brelkflow", "new-flow"},
          Case{"a_b-c.brelkflow", "a_b-c"}, Case{"Straße №5 ½ 数字٣", "Straße5½数字٣"},
          Case{"x.brelkflow.brelkflow", "xbrelkflow"}, Case{"bad\xff name", "badname"}}) {
        EXPECT_EQ(flows::flow_file_stem(c.requested), c.stem) << c.requested.value_or("<none>");
    }
}

// Each test gets its own temporary project. SetUp leaves out the "flows" folder, so a test can let
// the function create it or put a link or a plain file in its place.
class FlowCreate : public ::testing::Test {
  protected:
    std::string project() const { return (tmp_.path() / "proj").string(); }
    void SetUp() override { fs::create_directories(tmp_.path() / "proj"); }

    test_support::TempDir tmp_;
};

TEST_F(FlowCreate, NumbersTakenNamesAndWritesAnEmptyFlowNamedAfterTheFile) {
    const auto first = flows::create_flow_file(project(), "My Flow!.BRELKFLOW");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, project() + "/flows/MyFlow.brelkflow");
    // The same request again must not overwrite the first file. The first free number is 2, since
    // the file without a number counts as the first.
    const auto second = flows::create_flow_file(project(), "My Flow!.BRELKFLOW");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, project() + "/flows/MyFlow-2.brelkflow");
    const auto fallback = flows::create_flow_file(project(), "!!!");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, project() + "/flows/new-flow.brelkflow");

    std::ifstream in(*second);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name inside the file follows the numbered stem and not the text that was asked for.
    EXPECT_NE(text.find("name: MyFlow-2"), std::string::npos) << text;
}

TEST_F(FlowCreate, ALinkInThePlaceOfTheNextNameIsSkippedNotFollowed) {
    fs::create_directories(tmp_.path() / "proj" / "flows");
    const fs::path outside = tmp_.path() / "outside.brelkflow";
    // The target does not exist, so this link dangles. fs::exists follows links and would report
    // the name as free, and an ordinary open for writing would then create the file outside the
    // project.
    fs::create_symlink(outside, tmp_.path() / "proj" / "flows" / "a.brelkflow");
    const auto created = flows::create_flow_file(project(), "a");
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, project() + "/flows/a-2.brelkflow");
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(FlowCreate, AFlowsFolderLeadingOutOfTheProjectIsRefused) {
    fs::create_directories(tmp_.path() / "elsewhere");
    // The flow's own path looks as if it were inside the project; only resolving the link shows
    // that it leads elsewhere.
    fs::create_directory_symlink(tmp_.path() / "elsewhere", tmp_.path() / "proj" / "flows");
    const auto created = flows::create_flow_file(project(), "x");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, tov::tov_text::text("FileOutsideTheProject"));
    // The refusal has to come before anything is written through the link.
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

TEST_F(FlowCreate, AFolderThatCannotBeMadeGivesTheSystemText) {
    { std::ofstream(tmp_.path() / "proj" / "flows") << "a file"; }
    const auto created = flows::create_flow_file(project(), "x");
    ASSERT_FALSE(created);
    // The wording comes from the system and may differ between platforms, so the test asks just
    // for some text.
    EXPECT_FALSE(created.error().message.empty());
}

// A hub holding one active run of "<project>/flows/a.brelkflow".
class FlowVerbs : public ::testing::Test {
  protected:
    // The run is registered with the hub but nothing executes it. It stays active until a test
    // changes it, which lets the verbs act on it without timing issues.
    void SetUp() override {
        fs::create_directories(tmp_.path() / "proj" / "flows");
        automation_ = *stores::AutomationDb::open(tmp_.path(), {});
        hub_ = std::make_shared<flows::FlowHub>(flows::FlowHubLinks{.store = automation_});
        run_ = std::make_shared<flows::FlowRun>("r1", project(), flow());
        hub_->start_run(run_);
    }
    std::string project() const { return (tmp_.path() / "proj").string(); }
    std::string flow() const { return project() + "/flows/a.brelkflow"; }

    // Runs one verb to its end. The project and the action are filled in here, so a test sets just
    // the fields that matter to it. With the default command there is neither a flow path nor a
    // run id.
    links::CommandOutcome send(const std::string& action,
                               tov::TovCommand command = tov::TovCommand::empty()) {
        command.project = project();
        command.action = action;
        return test_support::run_coroutine(verbs::handle_flow_command(std::move(command), hub_));
    }
    // Uses the path relative to the project while the run holds the absolute one, so each use also
    // checks that the verb resolves paths.
    tov::TovCommand by_flow() const {
        tov::TovCommand command = tov::TovCommand::empty();
        command.flow_path = "flows/a.brelkflow";
        return command;
    }

    test_support::TempDir tmp_;
    std::shared_ptr<stores::AutomationDb> automation_;
    std::shared_ptr<flows::FlowHub> hub_;
    std::shared_ptr<flows::FlowRun> run_;
};

TEST_F(FlowVerbs, BreakpointsWithoutAListClearTheFlowAndItsActiveRuns) {
    tov::TovCommand set = by_flow();
    // Given out of order on purpose: the hub hands the breakpoints back sorted.
    set.breakpoints = std::vector<std::string>{"b", "a"};
    ASSERT_TRUE(send("flow-breakpoints", set));
    EXPECT_EQ(run_->control()->breakpoints(), (std::set<std::string, std::less<>>{"a", "b"}));
    EXPECT_EQ(hub_->with_state([&](const flows::FlowHubState& state) {
        return flows::breakpoints_of(state, flow());
    }),
              (std::vector<std::string>{"a", "b"}));

    // A command without a list is not a query: it empties both the hub's entry for the flow and
    // the set held by the active run.
    ASSERT_TRUE(send("flow-breakpoints", by_flow()));
    EXPECT_TRUE(run_->control()->breakpoints().empty());
    EXPECT_TRUE(hub_->with_state([&](const flows::FlowHubState& state) {
                        return flows::breakpoints_of(state, flow());
                    })
                    .empty());
    // Without a flow path there is nothing to apply the breakpoints to, and the command fails.
    EXPECT_FALSE(send("flow-breakpoints"));
}

TEST_F(FlowVerbs, ContinueAndStepSendTheStepFlagToAnActiveRun) {
    // Both commands are sent before anything is received, so the channel has to hold their values
    // meanwhile.
    auto [sender, receiver] = common::make_channel<bool>(4);
    run_->control()->set_resume_channel(sender);
    ASSERT_TRUE(send("flow-debug-step", by_flow()));
    tov::TovCommand by_id = tov::TovCommand::empty();
    by_id.run_id = "r1";
    ASSERT_TRUE(send("flow-debug-continue", by_id));
    // Values arrive in the order of the commands: true for the step, false for the continue.
    EXPECT_EQ(test_support::run_coroutine(receiver.receive()), true);
    EXPECT_EQ(test_support::run_coroutine(receiver.receive()), false);
    // A run id of another flow finds nothing.
    by_id.flow_path = "flows/b.brelkflow";
    ASSERT_TRUE(send("flow-debug-continue", by_id));
    // Names neither a flow nor a run. The command succeeds, yet it must not be taken as a request
    // to cancel every run of the project.
    ASSERT_TRUE(send("flow-cancel"));
    EXPECT_FALSE(run_->stop().is_cancelled());
    ASSERT_TRUE(send("flow-cancel", by_flow()));
    EXPECT_TRUE(run_->stop().is_cancelled());
}

// Reads the same log through the same command twice, first from the run in memory and then from
// the store.
TEST_F(FlowVerbs, NodeOutputAndLogsComeFromTheRunUntilItsLogIsSaved) {
    run_->with_state([](flows::FlowRunState& state) {
        state.standard_output["n"] = "out";
        // Ports are set as b, a, c and expected back as a, b, c. Port "a" of node "m" must not
        // appear among those of "n".
        state.output_store->set("n", "b", nlohmann::json(3));
        state.output_store->set("n", "a", nlohmann::json("text"));
        state.output_store->set("n", "c", nlohmann::json());
        state.output_store->set("m", "a", nlohmann::json(true));
        state.node_states["n"] =
            tov::FlowNodeSnapshot{.node_id = "n", .status = "failed", .error = "boom"};
        for (int i = 0; i < 3; ++i)
            flows::push_run_log(state, "info", "n", "line " + std::to_string(i));
    });
    tov::TovCommand output = by_flow();
    output.node_id = "n";
    const auto reply = send("flow-node-output", output);
    ASSERT_TRUE(reply && reply->node_output);
    const auto& node = *reply->node_output;
    EXPECT_EQ(node.stdout_text, "out");
    EXPECT_EQ(node.stderr_text, "");
    EXPECT_EQ(node.error, "boom");
    ASSERT_EQ(node.ports.size(), 3u);
    EXPECT_EQ(node.ports[0].port, "a");
    // A JSON string is shown without quotes, a number as its JSON text and a null as an empty
    // string.
    EXPECT_EQ(node.ports[0].value, "text");
    EXPECT_EQ(node.ports[1].value, "3");
    EXPECT_EQ(node.ports[2].value, "");

    tov::TovCommand page = by_flow();
    // Skips the first of the three lines, so two are left.
    page.offset = 1;
    EXPECT_EQ(send("flow-logs", page)->flow_logs->size(), 2u);

    // Saved: the store's page, filtered by nothing but the run.
    automation_->store().set_enabled(true);
    const auto lines = flows::buffered_log_entries(*run_);
    ASSERT_TRUE(automation_->save_flow_run(flows::run_view(*run_, {}), lines));
    // Comes after the save has succeeded, because from here on pages are read from the store.
    // Marking earlier would send a reader to rows that are not there yet.
    flows::mark_logs_saved(*run_, static_cast<std::uint32_t>(lines.size()));
    const auto stored = send("flow-logs", page);
    ASSERT_TRUE(stored && stored->flow_logs);
    ASSERT_EQ(stored->flow_logs->size(), 2u);
    EXPECT_EQ(stored->flow_logs->front().message, "line 1");
    // An unknown run id goes to the store with the command's filter.
    tov::TovCommand by_id = tov::TovCommand::empty();
    by_id.run_id = "r1";
    // The run has no such trigger, so the lookup in the hub finds nothing. The store does hold r1,
    // and the reply is empty because the trigger filter applies there as well.
    by_id.trigger_id = "someone";
    EXPECT_TRUE(send("flow-logs", by_id)->flow_logs->empty());
    const auto recent = send("flow-recent");
    ASSERT_TRUE(recent && recent->flow_runs);
    ASSERT_EQ(recent->flow_runs->size(), 1u);
    EXPECT_EQ(recent->flow_runs->front().run_id, "r1");
}

}  // namespace
}  // namespace brelk::host
