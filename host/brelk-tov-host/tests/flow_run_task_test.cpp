// Whole-flow and single-node run tasks on real flows: final states, saving, logs.
#include "brelk/tov_host/flow_run_task.hpp"

#include <gtest/gtest.h>

namespace brelk::host {
namespace {

using flow::executor::ExecutionReport;

TEST(WholeFlowEnd, FollowsTheErrorTheFailureAndTheStop) {
    ExecutionReport ok;
    ExecutionReport failed;
    failed.failed = true;
    failed.error = "boom";
    const auto error = [](std::string text) -> Result<ExecutionReport> {
        return std::unexpected(Error::input(std::move(text)));
    };
    struct Case {
        Result<ExecutionReport> outcome;
        bool stop;
        std::string state;
        std::optional<std::string> error;
        bool report;
    };
    const std::vector<Case> cases{
        {ok, false, "succeeded", std::nullopt, false},
        {ok, true, "succeeded", std::nullopt, false},
        {failed, false, "failed", std::nullopt, false},
        {failed, true, "cancelled", "Execution cancelled.", false},
        {error("Contract/graph defect (BRELK001): x"), false, "failed", "Contract/graph defect (BRELK001): x", true},
        {error("Contract/graph defect (BRELK001): x"), true, "cancelled", "Execution cancelled.", false},
        {error("Node was CanCelled early"), false, "cancelled", "Execution cancelled.", false},
    };
    for (const auto& c : cases) {
        const auto end = flows::whole_flow_end(c.outcome, c.stop);
        EXPECT_EQ(end.state, c.state);
        EXPECT_EQ(end.error, c.error);
        EXPECT_EQ(end.report, c.report);
    }
}

}  // namespace
}  // namespace brelk::host
