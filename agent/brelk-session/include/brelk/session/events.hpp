#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "brelk/common/notify.hpp"

namespace brelk::session::events {

// What a model-progress report carries.
struct ModelProgress {
    std::string kind;  // "thinking", "responding", "calling", ...
    std::string answer;
    std::string reasoning_tail;  // at most the last 512 UTF-16 units of reasoning
    std::uint64_t streamed_units = 0;
};

// The session's receiver of progress reports.
class EventSink {
public:
    virtual ~EventSink() = default;
    [[nodiscard]] virtual bool wants_model_progress() const = 0;
    virtual void model_progress(const ModelProgress& progress) = 0;
};

// The progress record of one model call, shared by the stream callbacks and the
// reporter task.
class StreamProgress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(150);

    // Adds one streamed delta of a kind; an empty kind, or an ended record, is ignored.
    void update(std::string_view kind, std::string_view delta);
    // Forgets what was streamed, before a retried attempt.
    void reset();
    // Marks the call ended; the reporter stops.
    void end();
    // The gathered reasoning text, trimmed; none when blank.
    [[nodiscard]] std::optional<std::string> reasoning_text() const;

    // For the reporter: a report when one is due now, otherwise how long to wait
    // (none: wait for the next update). `finished` is set once the record ended.
    struct Step {
        std::optional<ModelProgress> report;
        std::optional<Clock::duration> wait;
        bool finished = false;
    };
    Step next_step(Clock::time_point now);
    common::Notify& wake() { return wake_; }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> kind_;
    std::string answer_;
    std::string reasoning_;
    std::string reasoning_tail_;
    std::uint64_t count_ = 0;
    std::optional<Clock::time_point> next_report_;
    bool updated_ = false;
    bool kind_changed_ = false;
    bool ended_ = false;
    common::Notify wake_;
};

// Starts the reporter of one model call on the executor; none when the sink does
// not want model progress. Call end() on the record when the call is over.
std::shared_ptr<StreamProgress> start_progress_reporter(const boost::asio::any_io_executor& executor,
                                                        std::shared_ptr<EventSink> sink);

// A writer over standard output that carries a flag of the caller's choosing.
class ConsoleSink {
public:
    explicit ConsoleSink(bool flag, std::FILE* out = stdout) : flag_(flag), out_(out) {}
    [[nodiscard]] bool flag() const { return flag_; }
    void write(std::string_view text);
    void flush();

private:
    bool flag_;
    std::FILE* out_;
};

inline std::unique_ptr<ConsoleSink> console_sink(bool flag) { return std::make_unique<ConsoleSink>(flag); }

}  // namespace brelk::session::events
