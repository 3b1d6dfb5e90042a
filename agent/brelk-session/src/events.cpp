/*
 * Turns session events into console lines and streamed model deltas into paced progress events.
 * Events pass through `emit` to the sink in use, and the console sink renders them on the spot.
 * For progress, the stream side changes shared fields under a mutex and signals, while a detached
 * coroutine takes a copy of them and emits it, at most once an interval unless a change is marked
 * immediate. That coroutine runs until `close` is called. The two functions at the end wrap usage
 * reporting and turn state as plain callables for the agent loop.
 */
#include "brelk/session/events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/shell/captured_output.hpp"

namespace brelk::session::events {
namespace {

namespace text = common::text;

std::string seconds_one_decimal(std::chrono::steady_clock::duration d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", std::chrono::duration<double>(d).count());
    return buffer;
}

std::string tool_line(const shell_tool::ToolCallView& view) {
    return "Turn " + std::to_string(view.turn) +
           " [shell]: " + shell::captured_output::one_line_preview(view.display);
}

// Byte offsets of the scalar values of valid UTF-8 text.
std::vector<std::size_t> scalar_offsets(std::string_view utf8) {
    std::vector<std::size_t> offsets;
    offsets.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so the others mark where one starts:
        // the two bytes C3 A9 give one offset.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) offsets.push_back(i);
    }
    return offsets;
}

}  // namespace

void PolicySlot::set(Policy policy) {
    const std::lock_guard lock(mutex_);
    policy_ = std::move(policy);
}

PolicySlot::Policy PolicySlot::get() const {
    const std::lock_guard lock(mutex_);
    // Copied out under the lock, so the caller can go on using its policy while another thread
    // sets a new one.
    return policy_;
}

boost::asio::awaitable<void> emit(const SessionEvents& events, SessionEvent event) {
    // Without a sink the event is dropped. The local copy keeps the await on one sink even if
    // `events.sink` changes meanwhile.
    if (const auto sink = events.sink) co_await sink->emit(std::move(event));
}

// ---- ConsoleSink ----------------------------------------------------------------------------

ConsoleSink::ConsoleSink(bool interactive, Writer write, Flusher flush)
    : interactive_(interactive), write_(std::move(write)), flush_(std::move(flush)) {}

// Renders without suspending, so the line has been handed to the writer before the awaiting code
// goes on.
boost::asio::awaitable<void> ConsoleSink::emit(SessionEvent event) {
    render(event);
    co_return;
}

boost::asio::awaitable<void> ConsoleSink::user_message(std::string message_id,
                                                       MessageSnapshot messages,
                                                       DeferredAction action) {
    // The deferred action finishes before the event goes out; if it throws, no event is emitted.
    if (action) co_await action();
    // Built before the await: g++ 12 mishandles brace temporaries inside co_await expressions.
    SessionEvent event = UserMessage{std::move(message_id), std::move(messages)};
    co_await emit(std::move(event));
}

void ConsoleSink::write_line(std::string_view line, bool flush) {
    try {
        // One lock covers the write and the flush, and the line goes out in a single call with its
        // line feed, so lines from several threads do not mix.
        const std::lock_guard lock(out_mutex_);
        // Model text never reaches the terminal with its controls live.
        std::string bytes = text::show_controls(line);
        // Added after `show_controls`, so the line's own ending is not part of the text being
        // rewritten.
        bytes.push_back('\n');
        if (write_) write_(bytes);
        if (flush && flush_) flush_();
    } catch (...) {
        // Console output is best effort: a failed write never fails an event.
    }
}

// The chain of cases has no final else: event kinds not named here, such as UserMessage, print
// nothing.
void ConsoleSink::render(const SessionEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SessionStarted>) {
                write_line("Session: " + e.session_id, false);
            } else if constexpr (std::is_same_v<E, TurnUsage>) {
                // Without a round there is no meter to show, and the line stored earlier stays in
                // place.
                if (!e.round) return;
                std::string line =
                    e.round->runtime_line(static_cast<std::int32_t>(e.context_estimate),
                                          static_cast<std::int64_t>(e.context_window));
                {
                    // Held only for the assignment, so a slow console write does not block readers
                    // of the meter line.
                    const std::lock_guard lock(meter_mutex_);
                    last_meter_line_ = line;
                }
                // An interactive console prints nothing here; the line waits to be fetched through
                // `last_meter_line`.
                if (!interactive_)
                    write_line("Turn " + std::to_string(e.turn) + ": " + line, false);
            } else if constexpr (std::is_same_v<E, AgentMessage>) {
                // The final message is not printed by this sink, and interim ones appear only in
                // interactive use.
                if (interactive_ && !e.final) write_line(e.text, false);
            } else if constexpr (std::is_same_v<E, ToolCallStarted>) {
                // The one line written with a flush, so that it shows while the tool is still
                // running.
                write_line(tool_line(e.view), true);
            } else if constexpr (std::is_same_v<E, ToolCallFinished>) {
                // A call with a duration repeats its start line with the result and time, for
                // example "-> ok (1.5s)". One without a duration shows only in interactive use, by
                // tool name.
                if (e.outcome.duration) {
                    write_line(tool_line(e.view) + " -> " + e.outcome.summary + " (" +
                                   seconds_one_decimal(*e.outcome.duration) + "s)",
                               false);
                } else if (interactive_) {
                    write_line("Turn " + std::to_string(e.view.turn) + " [" + e.view.name +
                                   "]: " + e.outcome.summary,
                               false);
                }
            } else if constexpr (std::is_same_v<E, Notice>) {
                write_line(e.text, false);
            }
        },
        event);
}

std::optional<std::string> ConsoleSink::last_meter_line() const {
    const std::lock_guard lock(meter_mutex_);
    return last_meter_line_;
}

void ConsoleSink::clear_last_meter_line() {
    const std::lock_guard lock(meter_mutex_);
    last_meter_line_.reset();
}

// Writes to stderr, which leaves stdout free for other output. Results of the writes are ignored.
std::shared_ptr<ConsoleSink> console_sink(bool interactive) {
    return std::make_shared<ConsoleSink>(
        interactive,
        [](std::string_view bytes) { (void)std::fwrite(bytes.data(), 1, bytes.size(), stderr); },
        [] { (void)std::fflush(stderr); });
}

// ---- Progress -------------------------------------------------------------------------------

std::optional<std::string> progress_text(std::string_view raw) {
    // Gives the tail of the text for a progress display, or nullopt when only blank text is left
    // after trimming.
    std::string folded;
    folded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Drops the CR of a CRLF pair and keeps a lone CR: "a\r\nb\rc" becomes "a\nb\rc".
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        folded.push_back(raw[i]);
    }
    // `scalar_offsets` counts on valid UTF-8, so the text is made valid first.
    if (!text::is_valid_utf8(folded)) folded = text::sanitize_utf8(folded);
    const std::string_view trimmed = text::trim(folded);
    if (trimmed.empty()) return std::nullopt;
    constexpr std::size_t kKept = 220;
    constexpr std::size_t kWindow = 23;
    const auto offsets = scalar_offsets(trimmed);
    const std::size_t count = offsets.size();
    if (count <= kKept) return std::string(trimmed);
    // Lengths are counted in scalar values, not bytes, so the cut does not fall inside a
    // character.
    const std::size_t start = count - kKept;
    std::size_t from = start;
    // Looks for a space just after the cut so that the tail starts at a word. With 300 scalars the
    // start is 80 and positions 81 to 103 are searched; a space at 90 makes the tail begin at 91.
    // With no space there the tail begins at 80, perhaps inside a word.
    for (std::size_t i = start + 1; i <= start + kWindow && i < count; ++i) {
        if (trimmed[offsets[i]] == ' ') {
            from = i + 1;
            break;
        }
    }
    std::string out(text::kEllipsis);
    if (from < count) out.append(trimmed.substr(offsets[from]));
    return out;
}

std::shared_ptr<StreamProgress> StreamProgress::start(const std::shared_ptr<SessionEvents>& events,
                                                      boost::asio::any_io_executor executor) {
    // Null means that nobody wants progress, so callers have to test the pointer before using it.
    if (!events || !events->sink || !events->sink->wants_progress()) return nullptr;
    auto state = std::make_shared<StreamProgress>();
    // The task shares ownership of the state and the events. Dropping the returned pointer does
    // not end it; `close` does.
    boost::asio::co_spawn(executor, progress_task(kProgressInterval, state, events),
                          boost::asio::detached);
    return state;
}

void StreamProgress::update(const std::function<void(Fields&)>& change, bool immediate) {
    {
        const std::lock_guard lock(mutex_);
        // Runs under the lock, so the callback must not call a method of this object that takes
        // `mutex_` again.
        change(fields_);
        fields_.dirty = true;
        if (immediate) fields_.immediate = true;
    }
    changed_.notify_one();
}

void StreamProgress::stream_delta(std::string_view channel, std::string_view delta) {
    if (channel.empty()) return;
    // Made valid before the lock is taken, which keeps the copying out of the locked part.
    const std::string valid =
        text::is_valid_utf8(delta) ? std::string(delta) : text::sanitize_utf8(delta);
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        auto& f = fields_;
        if (f.closed) return;
        // A change of channel starts the shown text afresh and skips the pacing, while the
        // character count and the collected reply and reasoning carry on.
        if (f.phase != channel) {
            f.phase = std::string(channel);
            f.text.clear();
            f.whole_text = false;
            f.immediate = true;
            wake = true;
        }
        // Counted in UTF-16 units: a character beyond U+FFFF adds 2.
        f.chars += text::utf16_length(valid);
        f.text += valid;
        if (channel == "responding") {
            f.reply += valid;
        } else if (channel == "thinking") {
            f.reasoning += valid;
        }
        // A state already dirty has woken the progress task, which sends it at its time: a
        // model streams thousands of deltas a reply, and each wake would cost more than it.
        wake = wake || !f.dirty;
        f.dirty = true;
    }
    if (wake) changed_.notify_one();
}

// Forgets everything streamed so far, reasoning included, and sends the cleared state at once.
// After `close` it does nothing.
void StreamProgress::reset() {
    {
        const std::lock_guard lock(mutex_);
        auto& f = fields_;
        if (f.closed) return;
        f.text.clear();
        f.whole_text = false;
        f.reply.clear();
        f.reasoning.clear();
        f.phase.reset();
        // Drops the pacing of the earlier stream as well.
        f.next_emit.reset();
        f.chars = 0;
        f.dirty = true;
        f.immediate = true;
    }
    changed_.notify_one();
}

void StreamProgress::show_notice(std::string phase, std::string text) {
    {
        const std::lock_guard lock(mutex_);
        auto& f = fields_;
        if (f.closed) return;
        f.phase = std::move(phase);
        f.text = std::move(text);
        // Makes the progress task send this text uncut rather than through `progress_text`. A
        // delta on another channel clears the notice. The reasoning is kept, unlike in `reset`.
        f.whole_text = true;
        f.reply.clear();
        f.chars = 0;
        f.dirty = true;
        f.immediate = true;
    }
    changed_.notify_one();
}

void StreamProgress::close() {
    {
        const std::lock_guard lock(mutex_);
        fields_.closed = true;
        // An update not yet sent is dropped. The signal below wakes the task so that it sees
        // `closed` and returns; the collected text stays readable.
        fields_.dirty = false;
        fields_.immediate = false;
    }
    changed_.notify_one();
}

std::optional<std::string> StreamProgress::reasoning_text() const {
    const std::lock_guard lock(mutex_);
    const std::string_view trimmed = text::trim(fields_.reasoning);
    if (trimmed.empty()) return std::nullopt;
    // `trimmed` points into the fields, so it has to be copied before the lock is released.
    return std::string(trimmed);
}

StreamProgress::Fields StreamProgress::snapshot() const {
    const std::lock_guard lock(mutex_);
    return fields_;
}

boost::asio::awaitable<void> progress_task(StreamProgress::Clock::duration interval,
                                           std::shared_ptr<StreamProgress> state,
                                           std::shared_ptr<SessionEvents> events) {
    // Each pass decides under the lock whether to send, wait for the rest of the interval or wait
    // for a change, and awaits only after the lock is released. A change made during an await is
    // therefore seen on the next pass.
    for (;;) {
        std::optional<ModelProgress> event;
        std::optional<StreamProgress::Clock::duration> delay;
        {
            const std::lock_guard lock(state->mutex_);
            auto& f = state->fields_;
            if (f.closed) co_return;
            if (f.dirty) {
                const auto now = StreamProgress::Clock::now();
                // With an interval of 100 ms and a send at 0, a delta at 30 ms waits the remaining
                // 70 ms. An immediate change skips this wait.
                if (!f.immediate && f.next_emit && *f.next_emit > now) {
                    delay = *f.next_emit - now;
                } else {
                    ModelProgress p;
                    p.chars = f.chars;
                    p.text =
                        f.whole_text ? std::optional<std::string>(f.text) : progress_text(f.text);
                    if (!f.reply.empty()) p.reply = f.reply;
                    p.phase = f.phase;
                    event = std::move(p);
                    // Cleared before the event is sent, so a delta arriving during the send marks
                    // the state dirty again and is not lost.
                    f.dirty = false;
                    f.immediate = false;
                    f.next_emit = now + interval;
                }
            }
        }
        if (event) {
            SessionEvent progress = std::move(*event);
            co_await emit(*events, std::move(progress));
        } else if (delay) {
            (void)co_await common::with_limit(state->changed_.wait(), *delay);
        } else {
            (void)co_await state->changed_.wait();
        }
    }
}

}  // namespace brelk::session::events

namespace brelk::session::agent_loop {
namespace {

// Takes its arguments by value: the coroutine outlives the call that spawned it and has to own
// them.
boost::asio::awaitable<void> forward_usage(std::shared_ptr<events::SessionEvents> events,
                                           events::UsageRecord record) {
    events::SessionEvent event = events::CallUsage{std::move(record)};
    co_await events::emit(*events, std::move(event));
}

}  // namespace

// The callable returns at once and the record is emitted later on the executor. Nobody waits for
// it, and an exception from the sink goes unreported.
UsageForwarder usage_forwarder(boost::asio::any_io_executor executor,
                               std::shared_ptr<events::SessionEvents> events) {
    return
        [executor = std::move(executor), events = std::move(events)](events::UsageRecord record) {
            if (!events) return;
            // `events` is copied rather than moved, because the callable may be used again for the
            // next record.
            boost::asio::co_spawn(executor, forward_usage(events, std::move(record)),
                                  boost::asio::detached);
        };
}

TurnStateReader turn_state_reader(
    std::shared_ptr<const providers::ConversationIdentity> connection) {
    // Asks the connection on each call, so the reader gives the present state and not the one at
    // its creation. A null connection gives nullopt.
    return [connection = std::move(connection)]() -> std::optional<std::string> {
        return connection ? connection->turn_state() : std::nullopt;
    };
}

}  // namespace brelk::session::agent_loop
