/*
 * Plays a provider from a queue of prepared replies: each send() records the request body, takes
 * the next reply and turns it into a response, an error or a wait for cancellation. The script,
 * the recorded requests and the parked waiters share one mutex, which is released before each
 * co_await. Replies go out in order of arrival, so requests made side by side have no fixed match
 * with script entries. Replies must be pushed before the code under test asks for them, since an
 * empty script answers with an error instead of waiting.
 */
#pragma once

// A model client that answers from a script, for tests and benchmarks of the agent loop.

#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/select.hpp"
#include "brelk/providers/chat_client.hpp"

namespace brelk::session::testing {

struct ScriptedReply {
    std::optional<providers::ModelResponse> response;  // none: the error
    std::optional<providers::ProviderError> error;
    bool hang = false;  // waits until the stop token fires, then ends as cancelled
    // Answered only once this many requests arrived (at most 10 s, then an error): requests
    // that must be out together.
    std::size_t held_until = 0;
};

inline ScriptedReply held(ScriptedReply reply, std::size_t requests) {
    reply.held_until = requests;
    return reply;
}

inline ScriptedReply answer(std::string text) {
    providers::ModelResponse r;
    r.message = {{"role", "assistant"}, {"content", std::move(text)}};
    r.usage.input_tokens = 10;
    r.usage.output_tokens = 2;
    return {std::move(r), std::nullopt, false};
}

// One reply calling `shell` once per command object ({"command": ...} and more).
inline ScriptedReply tool_calls(const std::vector<nlohmann::json>& arguments) {
    providers::ModelResponse r;
    nlohmann::json calls = nlohmann::json::array();
    int n = 0;
    for (const auto& args : arguments) {
        // Ids count from call_1 within one reply. The arguments travel as JSON text, hence dump(),
        // not as a nested object.
        calls.push_back(providers::protocol::function_tool_call("call_" + std::to_string(++n),
                                                                "shell", args.dump()));
    }
    r.message = {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}};
    r.usage.input_tokens = 10;
    r.usage.output_tokens = 2;
    return {std::move(r), std::nullopt, false};
}

inline ScriptedReply failure(providers::ProviderError error) {
    return {std::nullopt, std::move(error), false};
}
inline ScriptedReply hang() { return {std::nullopt, std::nullopt, true}; }

class ScriptedModel final : public providers::ModelClient {
  public:
    void push(ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(reply));
    }
    // Replays the whole script again once it ran out (for benchmarks).
    void set_cycle(bool cycle) { cycle_ = cycle; }

    std::vector<nlohmann::json> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    bool streams_attachments() const override { return true; }
    std::expected<void, providers::ProviderError> check_attachment(
        std::string_view, std::string_view) const override {
        return {};
    }
    boost::asio::awaitable<std::expected<providers::ModelResponse, providers::ProviderError>> send(
        const providers::ModelRequest& request,
        std::vector<providers::attachment_support::InlineAttachment>,
        std::shared_ptr<providers::ConversationIdentity>, providers::StreamCallbacks callbacks,
        common::CancellationToken stop) override {
        ScriptedReply reply;
        common::CancellationToken arrived;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.body);
            // The new request is already counted here. With held_until 2, the second request finds
            // a size of 2, fires the first one's token and drops that waiter.
            std::erase_if(waiters_, [&](const auto& waiter) {
                if (waiter.first > requests_.size()) return false;
                waiter.second.cancel();
                return true;
            });
            if (script_.empty()) {
                reply = failure(providers::ProviderError::make("The script ran out."));
            } else {
                // Copied, not moved, because a cycling script needs the entry again: with three
                // replies next_ runs 0, 1, 2, 0.
                reply = script_[next_];
                if (cycle_) {
                    next_ = (next_ + 1) % script_.size();
                } else {
                    script_.pop_front();
                }
            }
        }
        if (reply.held_until > 0) {
            {
                std::lock_guard lock(mutex_);
                // Checking the count and parking the token happen under one lock. A request
                // arriving between the two would otherwise miss this waiter, which would then sit
                // until the time limit.
                if (requests_.size() >= reply.held_until)
                    arrived.cancel();
                else
                    waiters_.emplace_back(reply.held_until, arrived);
            }
            // Waits without the mutex, since the request that fires the token has to take it
            // first.
            if (!co_await common::wait_fired(arrived, std::chrono::seconds(10), stop))
                co_return std::unexpected(
                    providers::ProviderError::make("The other requests did not come."));
        }
        if (reply.hang) {
            co_await stop.wait();
            co_return std::unexpected(providers::ProviderError::make_cancelled());
        }
        if (reply.error) co_return std::unexpected(*reply.error);
        // Tool calls are reported one by one before the whole response is returned; plain text
        // arrives only with the response.
        if (callbacks.tool_call && reply.response->message.contains("tool_calls")) {
            for (const auto& call : reply.response->message["tool_calls"])
                callbacks.tool_call(call);
        }
        co_return *reply.response;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<ScriptedReply> script_;
    std::vector<nlohmann::json> requests_;
    std::vector<std::pair<std::size_t, common::CancellationToken>> waiters_;  // held replies
    // Moves only while cycling; otherwise used replies are popped and the front is always the next
    // one.
    std::size_t next_ = 0;
    bool cycle_ = false;
};

}  // namespace brelk::session::testing
