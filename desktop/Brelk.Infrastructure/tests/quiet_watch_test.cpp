#include "brelk/desktop/quiet_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "brelk/desktop/cancel_timer.hpp"

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Error silence() { return Error{ErrorKind::TimedOut, "The TOV host did not answer within 1 s."}; }

// A host that answers its probes: one probe per quiet spell, none while it keeps talking.
TEST(QuietWatch, AsksOncePerQuietSpellAndNotWhileTheHostTalks) {
    std::atomic<int> probes{0};
    std::atomic<bool> stalled{false};
    {
        QuietWatch watch(
            {.Quiet = 200ms},
            [&](const common::CancellationToken&) -> Status {
                ++probes;
                return {};
            },
            [&](Error) { stalled = true; });
        // Talking all the time: no question.
        const auto talking = Clock::now();
        while (Clock::now() - talking < 600ms) {
            watch.Heard();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(probes.load(), 0);
        // Quiet: about one question per 200 ms, never a burst.
        std::this_thread::sleep_for(1000ms);
    }
    EXPECT_GE(probes.load(), 2);
    EXPECT_LE(probes.load(), 6);
    EXPECT_FALSE(stalled);
}

// Cause for doubt (a command that ran out of time) has the question asked at once, not at the end
// of a long spell.
TEST(QuietWatch, AsksAtOnceWhenDoubted) {
    std::promise<Clock::time_point> asked;
    std::atomic<bool> first{true};
    QuietWatch watch(
        {.Quiet = 60s},
        [&](const common::CancellationToken&) -> Status {
            if (first.exchange(false)) asked.set_value(Clock::now());
            return {};
        },
        [](Error) {});
    std::this_thread::sleep_for(100ms);
    const auto doubted = Clock::now();
    watch.AskNow();
    auto when = asked.get_future();
    ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
    EXPECT_LT(when.get() - doubted, 5s);
}

// Only a probe that timed out counts as a stall; it is reported once and the watch stops asking.
TEST(QuietWatch, ReportsAStallOnceOnlyForATimeOut) {
    struct Case {
        const char* name;
        Error error;
        bool stall;
    };
    for (const Case& c :
         {Case{"timed out", silence(), true},
          Case{"failed", Error::io("The connection to the TOV host failed: reset"), false},
          Case{"cancelled", Error::cancelled("cancelled"), false}}) {
        std::atomic<int> probes{0};
        std::atomic<int> stalls{0};
        std::promise<std::string> reported;
        {
            QuietWatch watch(
                {.Quiet = 20ms},
                [&](const common::CancellationToken&) -> Status {
                    ++probes;
                    return std::unexpected(c.error);
                },
                [&](Error error) {
                    if (stalls++ == 0) reported.set_value(error.message);
                });
            std::this_thread::sleep_for(300ms);
        }
        if (c.stall) {
            EXPECT_EQ(stalls.load(), 1) << c.name;
            EXPECT_EQ(probes.load(), 1) << c.name;
            EXPECT_EQ(reported.get_future().get(), "The TOV host did not answer within 1 s.")
                << c.name;
        } else {
            EXPECT_EQ(stalls.load(), 0) << c.name;
            EXPECT_GE(probes.load(), 2) << c.name;  // it keeps asking, once per spell
        }
    }
}

// Ending the watch ends a probe under way at once.
TEST(QuietWatch, EndingCancelsTheProbeUnderWay) {
    std::promise<void> asking;
    std::atomic<bool> cancelled{false};
    auto watch = std::make_unique<QuietWatch>(
        QuietWatch::Options{.Quiet = 10ms},
        [&](const common::CancellationToken& token) -> Status {
            asking.set_value();
            cancelled = !WaitFor(token, 30s);
            return std::unexpected(Error::cancelled("cancelled"));
        },
        [](Error) {});
    asking.get_future().get();
    const auto ending = Clock::now();
    watch.reset();
    EXPECT_TRUE(cancelled);
    EXPECT_LT(Clock::now() - ending, 5s);
}

}  // namespace
}  // namespace brelk::desktop
