#pragma once

// A scripted send for the settings models' tests: replies by verb (success without parts for
// verbs not scripted); verbs in `held` wait until Complete answers the oldest of them. Every
// command sent is kept in `sent`; `project` is what the project getter returns.
//
//     ScriptedVerbSend send;
//     send.replies["policy-get"] = [](const tov::TovCommand&) { return
//     Result<tov::CommandReply>(reply); }; CommandPolicyViewModel policy(send.Send(),
//     send.Project(), false);

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command_policy_view_model.hpp"

namespace brelk::desktop::testing {

struct ScriptedVerbSend {
    using Reply = std::function<Result<tov::CommandReply>(const tov::TovCommand&)>;

    std::vector<tov::TovCommand> sent;
    std::map<std::string, Reply> replies;
    std::set<std::string> held;
    std::deque<std::pair<tov::TovCommand, CommandDone>> pending;
    std::string project = "/work/app";

    SendCancellableCommand Send() {
        return [this](const tov::TovCommand& command, const common::CancellationToken&,
                      CommandDone done) {
            sent.push_back(command);
            if (held.contains(command.action)) {
                pending.emplace_back(command, std::move(done));
                return;
            }
            done(ReplyTo(command));
        };
    }
    CommandPolicyViewModel::Project Project() {
        return [this] { return project; };
    }
    Result<tov::CommandReply> ReplyTo(const tov::TovCommand& command) {
        if (auto found = replies.find(command.action); found != replies.end())
            return found->second(command);
        return tov::CommandReply::success();
    }
    void Complete() {
        auto next = std::move(pending.front());
        pending.pop_front();
        next.second(ReplyTo(next.first));
    }
    std::size_t Count(const std::string& verb) const {
        return std::size_t(
            std::ranges::count_if(sent, [&](const auto& c) { return c.action == verb; }));
    }
};

}  // namespace brelk::desktop::testing
