#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brelk/common/notify.hpp"
#include "brelk/policy/evaluator.hpp"
#include "brelk/providers/protocol.hpp"
#include "brelk/session/round_state.hpp"
#include "brelk/session/tool_call_view.hpp"

namespace brelk::session::shell_tool {
class Approver;  // puts a command to the user; defined with the approval step
}

namespace brelk::session::events {

// A shared, unchanging copy of a conversation's message list.
using MessageSnapshot = std::shared_ptr<const std::vector<providers::ConversationMessage>>;

// The usage of one model call in its JSON record form (turn, provider, model,
// inputTokens, cachedInputTokens, outputTokens, tokensComplete, cost, costEstimated,
// elapsedMs, subagent, effort, subagentSessionId).
using UsageRecord = nlohmann::json;

// ---- The event kinds, in tag order --------------------------------------------------------

struct Title {
    std::string title;
};
struct SessionStarted {
    std::string session_id;
};
struct UserMessage {
    std::string message_id;
    MessageSnapshot messages;
};
struct BackgroundTask {
    std::string task_id;
    std::string command;
    bool active = false;
};
struct RoundRunning {};
struct TurnUsage {
    std::uint32_t turn = 0;
    std::uint32_t context_estimate = 0;
    std::uint32_t context_window = 0;
    std::shared_ptr<agent_loop::RoundState> round;
    std::optional<UsageRecord> usage;  // of the last model call
};
struct ModelProgress {
    std::uint64_t chars = 0;
    std::optional<std::string> text;
    std::optional<std::string> reply;
    std::optional<std::string> phase;
};
struct CallUsage {
    UsageRecord record;
};
struct AgentMessage {
    bool final = false;
    std::string text;
    nlohmann::json fields = nlohmann::json::object();  // further fields of the message
};
struct AgentThought {
    std::string text;
};
struct ToolCallPending {
    nlohmann::json call;
};
struct ToolCallStarted {
    shell_tool::ToolCallView view;
};
struct ToolCallFinished {
    shell_tool::ToolCallView view;
    shell_tool::ToolOutcome outcome;
};
struct Notice {
    std::string text;
};
struct History {
    bool replace = false;
    MessageSnapshot messages;
    std::optional<std::string> title;
};
struct RoundFinished {
    agent_loop::RoundOutcome outcome;
};

// One session event; the variant index is the kind's tag (0 Title .. 15 RoundFinished).
using SessionEvent =
    std::variant<Title, SessionStarted, UserMessage, BackgroundTask, RoundRunning, TurnUsage,
                 ModelProgress, CallUsage, AgentMessage, AgentThought, ToolCallPending,
                 ToolCallStarted, ToolCallFinished, Notice, History, RoundFinished>;

// Work that must be finished before a user message is reported.
using DeferredAction = std::function<boost::asio::awaitable<void>()>;

// The front end's receiver of a session's events. Every emit is awaited by its
// producer, so a slow front end slows the session and no event is lost; several
// tasks of one session may emit at the same time.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual boost::asio::awaitable<void> emit(SessionEvent event) = 0;
    virtual bool wants_progress() const = 0;
    // Runs `action` to its end, then reports the accepted user message.
    virtual boost::asio::awaitable<void> user_message(std::string message_id,
                                                      MessageSnapshot messages,
                                                      DeferredAction action) = 0;
};

// The command policy that session start publishes for the session; readable from any task.
class PolicySlot {
  public:
    using Policy = std::shared_ptr<const policy::evaluator::CommandPolicy>;
    void set(Policy policy);
    Policy get() const;

  private:
    mutable std::mutex mutex_;
    Policy policy_;
};

// The numbers of the session's approval mode.
inline constexpr std::uint8_t kApprovalAsk = 0;
inline constexpr std::uint8_t kApprovalAuto = 1;
inline constexpr std::uint8_t kApprovalNever = 2;

// What every task of one session reports through, shared by all of them.
struct SessionEvents {
    std::shared_ptr<shell_tool::Approver> approver;  // none in one-shot runs
    std::shared_ptr<EventSink> sink;
    PolicySlot policy;
    bool auto_approve = false;
    std::uint8_t approval_mode = kApprovalAsk;
};

// Hands the event to the session's sink and waits until the sink took it.
boost::asio::awaitable<void> emit(const SessionEvents& events, SessionEvent event);

// ---- The console's sink -------------------------------------------------------------------

class ConsoleSink final : public EventSink {
  public:
    // Writes bytes; failures are the writer's to ignore.
    using Writer = std::function<void(std::string_view bytes)>;
    using Flusher = std::function<void()>;

    ConsoleSink(bool interactive, Writer write, Flusher flush);

    boost::asio::awaitable<void> emit(SessionEvent event) override;
    bool wants_progress() const override { return false; }
    boost::asio::awaitable<void> user_message(std::string message_id, MessageSnapshot messages,
                                              DeferredAction action) override;

    // Writes the text and "\n"; flushes when asked.
    void write_line(std::string_view text, bool flush);
    // Renders one event (what emit does, without the completion).
    void render(const SessionEvent& event);

    bool interactive() const { return interactive_; }
    std::optional<std::string> last_meter_line() const;
    void clear_last_meter_line();

  private:
    const bool interactive_;
    Writer write_;
    Flusher flush_;
    std::mutex out_mutex_;
    mutable std::mutex meter_mutex_;
    std::optional<std::string> last_meter_line_;
};

// A console sink writing to standard error.
std::shared_ptr<ConsoleSink> console_sink(bool interactive);

// ---- Model progress -----------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kProgressInterval{150};

// The progress of one streamed model call, shared by the stream callbacks (writers)
// and the progress task (reader).
class StreamProgress {
  public:
    using Clock = std::chrono::steady_clock;

    struct Fields {
        std::string text;       // streamed text shown as progress
        std::string reply;      // the reply so far
        std::string reasoning;  // collected reasoning; never sent in events
        std::optional<std::string> phase;
        std::optional<Clock::time_point> next_emit;
        std::uint64_t chars = 0;
        bool dirty = false;
        bool immediate = false;
        bool closed = false;
        bool whole_text = false;  // `text` is a notice, sent as it stands rather than its end
    };

    // The shared state with its progress task running (150 ms interval), or none when
    // the sink does not show progress.
    static std::shared_ptr<StreamProgress> start(const std::shared_ptr<SessionEvents>& events,
                                                 boost::asio::any_io_executor executor);

    // Changes the fields under the lock and wakes the progress task. The change marks
    // the state dirty (and immediate when asked).
    void update(const std::function<void(Fields&)>& change, bool immediate = false);
    // One streamed delta of a channel ("thinking", "responding", "calling"): counts its
    // UTF-16 units, adds answer text to `reply` and reasoning to `reasoning`, and shows
    // the channel's latest text; a new channel becomes the phase and is sent at once.
    // An empty channel, or a closed record, is ignored.
    void stream_delta(std::string_view channel, std::string_view delta);
    // Forgets what was streamed, before a new attempt of the call.
    void reset();
    // Shows a notice in place of the streamed text, with its own phase, at once.
    void show_notice(std::string phase, std::string text);
    // The call is over: the progress task ends without sending what is pending.
    void close();
    // The collected reasoning, trimmed; none when blank.
    std::optional<std::string> reasoning_text() const;

    Fields snapshot() const;

  private:
    friend boost::asio::awaitable<void> progress_task(Clock::duration interval,
                                                      std::shared_ptr<StreamProgress> state,
                                                      std::shared_ptr<SessionEvents> events);
    mutable std::mutex mutex_;
    Fields fields_;
    common::Notify changed_;
};

// The progress task body: sends at most one ModelProgress per interval unless a change
// is immediate, and ends when the state is closed.
boost::asio::awaitable<void> progress_task(StreamProgress::Clock::duration interval,
                                           std::shared_ptr<StreamProgress> state,
                                           std::shared_ptr<SessionEvents> events);

// The text a progress event shows: CRLF folded, trimmed, cut to its last 220
// characters at a word start where one is near; none when blank.
std::optional<std::string> progress_text(std::string_view text);

}  // namespace brelk::session::events

namespace brelk::session::agent_loop {

// Hands each model call's usage record to the session's sink as CallUsage, from a task
// of its own: calling it never waits.
using UsageForwarder = std::function<void(events::UsageRecord record)>;
UsageForwarder usage_forwarder(boost::asio::any_io_executor executor,
                               std::shared_ptr<events::SessionEvents> events);

// Reads the model connection's current turn-state value.
using TurnStateReader = std::function<std::optional<std::string>()>;
TurnStateReader turn_state_reader(
    std::shared_ptr<const providers::ConversationIdentity> connection);

}  // namespace brelk::session::agent_loop
