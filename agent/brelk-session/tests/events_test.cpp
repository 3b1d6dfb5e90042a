#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <thread>

#include "brelk/session/events.hpp"

namespace brelk::session {
namespace {

class RecordingSink : public events::EventSink {
public:
    explicit RecordingSink(bool wants) : wants_(wants) {}
    bool wants_model_progress() const override { return wants_; }
    void model_progress(const events::ModelProgress& p) override {
        std::lock_guard lock(mutex_);
        reports.push_back(p);
        cv_.notify_all();
    }
    // Waits (with a generous bound) until a report satisfies the predicate.
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(reports.begin(), reports.end(), pred);
        });
    }
    std::vector<events::ModelProgress> reports;

private:
    bool wants_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

TEST(StreamProgress, RecordsKindsTailAndReasoning) {
    events::StreamProgress p;
    p.update("", "ignored");
    p.update("thinking", "  why");
    p.update("thinking", std::string(600, 'r'));
    auto step = p.next_step(events::StreamProgress::Clock::now());
    ASSERT_TRUE(step.report);
    EXPECT_EQ(step.report->kind, "thinking");
    EXPECT_EQ(step.report->reasoning_tail, std::string(512, 'r'));
    EXPECT_EQ(step.report->streamed_units, 605u);
    // Within the interval and without a kind change, the next report waits.
    p.update("thinking", "x");
    step = p.next_step(events::StreamProgress::Clock::now());
    EXPECT_FALSE(step.report);
    ASSERT_TRUE(step.wait);
    // A kind change reports at once and empties the tail.
    p.update("responding", "Hello \xF0\x9F\x98\x80");
    step = p.next_step(events::StreamProgress::Clock::now());
    ASSERT_TRUE(step.report);
    EXPECT_EQ(step.report->answer, "Hello \xF0\x9F\x98\x80");
    EXPECT_EQ(step.report->reasoning_tail, "");
    EXPECT_EQ(step.report->streamed_units, 606u + 8u);
    EXPECT_EQ(p.reasoning_text(), "why" + std::string(600, 'r') + "x");
    p.reset();
    EXPECT_FALSE(p.reasoning_text());
    p.end();
    p.update("thinking", "late");
    EXPECT_FALSE(p.reasoning_text());
    EXPECT_TRUE(p.next_step(events::StreamProgress::Clock::now()).finished);
}

TEST(ProgressReporter, ReportsOnTheExecutorAndStopsAtTheEnd) {
    boost::asio::io_context io;
    EXPECT_EQ(events::start_progress_reporter(io.get_executor(), std::make_shared<RecordingSink>(false)), nullptr);
    auto sink = std::make_shared<RecordingSink>(true);
    auto progress = events::start_progress_reporter(io.get_executor(), sink);
    ASSERT_NE(progress, nullptr);
    std::thread runner([&] { io.run(); });
    progress->update("thinking", "a");
    EXPECT_TRUE(sink->wait_for([](const auto& r) { return r.kind == "thinking"; }));
    progress->update("thinking", "b");
    progress->update("thinking", "c");
    // The throttled update arrives later with everything gathered so far.
    EXPECT_TRUE(sink->wait_for([](const auto& r) { return r.streamed_units == 3; }));
    progress->end();
    runner.join();  // the reporter ended, so the context ran out of work
}

}  // namespace
}  // namespace brelk::session
