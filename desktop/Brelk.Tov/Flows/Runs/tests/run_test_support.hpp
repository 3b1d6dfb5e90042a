#pragma once

// What the run views' tests share: runs and triggers made to order, and a send function that
// holds every command until the test answers it, in any order.

#include <QTest>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop::run_tests {

inline constexpr const char* kProject = "/p";
inline constexpr const char* kHello = "/p/flows/hello.brelkflow";

// A run started `seconds` after the epoch; finished unless its state is active.
inline tov::FlowRunView Run(std::string id, int seconds, std::string state = "succeeded",
                            std::string flow = kHello,
                            std::optional<std::string> trigger = std::nullopt,
                            std::string project = kProject) {
    tov::FlowRunView run;
    run.run_id = std::move(id);
    run.project = std::move(project);
    run.flow_path = std::move(flow);
    run.state = std::move(state);
    run.trigger_id = std::move(trigger);
    run.started_at = tov::codec::UtcTime(std::chrono::seconds(seconds));
    if (run.state != "running" && run.state != "paused")
        run.finished_at = run.started_at + std::chrono::seconds(1);
    return run;
}

// `count` finished runs r<first>..., newest (highest number) first, as the host lists them.
inline std::vector<tov::FlowRunView> Runs(int first, int count) {
    std::vector<tov::FlowRunView> runs;
    for (int i = first + count - 1; i >= first; --i)
        runs.push_back(Run("r" + std::to_string(1000 + i), 1000 + i));
    return runs;
}

inline tov::CommandReply RunsReply(std::vector<tov::FlowRunView> runs) {
    auto reply = tov::CommandReply::success();
    reply.flow_runs = std::move(runs);
    return reply;
}

inline tov::CommandReply Failure(std::string text) {
    auto reply = tov::CommandReply::success();
    reply.error = std::move(text);
    return reply;
}

inline tov::FlowTriggerView Trigger(std::string id, std::string name = {},
                                    std::string flow = kHello) {
    tov::FlowTriggerView trigger;
    trigger.id = std::move(id);
    trigger.project = kProject;
    trigger.flow_path = std::move(flow);
    trigger.kind = "timer";
    trigger.name = std::move(name);
    trigger.spec = "15m";
    return trigger;
}

// Holds every command; the test answers the one at an index (oldest first).
class HeldSend {
  public:
    std::vector<tov::TovCommand> sent;

    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            sent.push_back(command);
            waiting_.push_back(std::move(done));
        };
    }
    std::size_t Waiting() const { return waiting_.size(); }
    void Answer(std::size_t index, Result<tov::CommandReply> reply) {
        QVERIFY(index < waiting_.size());
        CommandDone done = std::move(waiting_[index]);
        waiting_.erase(waiting_.begin() + std::ptrdiff_t(index));
        done(std::move(reply));
    }
    void Answer(Result<tov::CommandReply> reply) { Answer(0, std::move(reply)); }

  private:
    std::vector<CommandDone> waiting_;
};

}  // namespace brelk::desktop::run_tests
