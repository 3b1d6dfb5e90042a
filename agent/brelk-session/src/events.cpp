#include "brelk/session/events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brelk/common/select.hpp"
#include "text.hpp"

namespace brelk::session::events {

namespace {

constexpr std::size_t kTailUnits = 512;

// The last `units` UTF-16 units of valid UTF-8 text, never splitting a character.
std::string utf16_suffix(const std::string& s, std::size_t units) {
    std::size_t total = text::utf16_length(s);
    if (total <= units) return s;
    std::size_t i = 0;
    while (i < s.size() && total > units) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        total -= b >= 0xF0 ? 2 : 1;
        i += len;
    }
    return s.substr(i);
}

boost::asio::awaitable<void> progress_reporter_task(std::shared_ptr<StreamProgress> progress,
                                                    std::shared_ptr<EventSink> sink) {
    for (;;) {
        auto step = progress->next_step(StreamProgress::Clock::now());
        if (step.report) sink->model_progress(*step.report);
        if (step.finished) co_return;
        if (step.report) continue;  // look again at once: more may have arrived
        if (step.wait) {
            (void)co_await common::with_timeout(progress->wake().wait(), *step.wait);
        } else {
            (void)co_await progress->wake().wait();
        }
    }
}

}  // namespace

void StreamProgress::update(std::string_view kind, std::string_view delta) {
    if (kind.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        if (!kind_ || *kind_ != kind) {
            kind_ = std::string(kind);
            reasoning_tail_.clear();
            kind_changed_ = true;
        }
        const auto valid = text::to_valid_utf8(delta);
        count_ += text::utf16_length(valid);
        if (kind == "responding") {
            answer_ += valid;
        } else if (kind == "thinking") {
            reasoning_ += valid;
            reasoning_tail_ += valid;
            reasoning_tail_ = utf16_suffix(reasoning_tail_, kTailUnits);
        }
        updated_ = true;
    }
    wake_.notify_one();
}

void StreamProgress::reset() {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !kind_) return;
        kind_.reset();
        answer_.clear();
        reasoning_.clear();
        reasoning_tail_.clear();
        count_ = 0;
        next_report_.reset();
        updated_ = true;
        kind_changed_ = true;
    }
    wake_.notify_one();
}

void StreamProgress::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wake_.notify_one();
}

std::optional<std::string> StreamProgress::reasoning_text() const {
    std::lock_guard lock(mutex_);
    const auto trimmed = text::trim(reasoning_);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

StreamProgress::Step StreamProgress::next_step(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Step step;
    if (ended_) {
        step.finished = true;
        return step;
    }
    if (!updated_) return step;
    if (!kind_changed_ && next_report_ && now < *next_report_) {
        step.wait = *next_report_ - now;
        return step;
    }
    step.report = ModelProgress{kind_.value_or(""), answer_, reasoning_tail_, count_};
    updated_ = false;
    kind_changed_ = false;
    next_report_ = now + kInterval;
    return step;
}

std::shared_ptr<StreamProgress> start_progress_reporter(const boost::asio::any_io_executor& executor,
                                                        std::shared_ptr<EventSink> sink) {
    if (!sink || !sink->wants_model_progress()) return nullptr;
    auto progress = std::make_shared<StreamProgress>();
    boost::asio::co_spawn(executor, progress_reporter_task(progress, std::move(sink)), boost::asio::detached);
    return progress;
}

void ConsoleSink::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

void ConsoleSink::flush() { std::fflush(out_); }

}  // namespace brelk::session::events
