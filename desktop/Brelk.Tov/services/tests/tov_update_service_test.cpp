/*
 * Runs TovUpdateService against a scripted update source and checks the snapshots it returns and
 * publishes, the stages it reports and the lines it logs. A test sets the script, gets a service
 * from make(), which hooks up the recorders, and starts a check; the service asks the client's
 * Check, then Download if a version was found. For the tests about overlap and disposal the client
 * can block inside Check, where WaitInside() tells the test that a check has got in, and Release()
 * or a cancelled token lets it out.
 */
#include "brelk/desktop/tov_update_service.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;

// An update source driven by the test.
class ScriptedClient final : public ITovUpdateClient {
  public:
    // A success holding no version, which means that nothing newer exists; a failed check is a
    // failed Result instead.
    Result<std::optional<std::string>> found = std::optional<std::string>();
    // Passed to the report callback in order and unaltered, so a script may hold repeats and
    // values outside 0 to 100.
    std::vector<int> progress;
    Status downloaded;
    bool block_check = false;  // waits in Check until released or cancelled
    // Counts entries into Check and never goes down, unlike `inside`.
    int checks = 0;
    int applied = 0;

    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;  // checks running now
    // The highest `inside` ever reached; 1 proves that no two checks overlapped.
    int most_inside = 0;
    bool released = false;

    bool IsAvailable() const override { return true; }
    void Start(std::optional<std::chrono::milliseconds>,
               std::optional<std::chrono::milliseconds>) override {}
    // A cancelled token wins over `found`, even if the client was released as well.
    Result<std::optional<std::string>> Check(const common::CancellationToken& token) override {
        std::unique_lock lock(mutex);
        ++checks;
        most_inside = std::max(most_inside, ++inside);
        changed.notify_all();
        if (block_check) {
            // Taking and dropping the mutex before notifying makes sure the waiter is either
            // asleep or has yet to test its condition. Without that, a cancellation between the
            // test and the sleep would go unnoticed and the check would hang.
            const auto wake = token.on_cancel([this] {
                { std::lock_guard g(mutex); }
                changed.notify_all();
            });
            changed.wait(lock, [&] { return released || token.is_cancelled(); });
        }
        --inside;
        if (token.is_cancelled()) return fail(ErrorKind::Cancelled, common::kCancelledMessage);
        return found;
    }
    // Reports the whole script before giving its result, so a failing download also shows progress
    // first. The token is not looked at.
    Status Download(std::string_view, const std::function<void(int)>& report,
                    const common::CancellationToken&) override {
        for (const int value : progress) report(value);
        return downloaded;
    }
    Status ApplyAndRestart() override {
        ++applied;
        return {};
    }
    // Waits for entries so far, not for checks still running: WaitInside(2) needs a second entry,
    // whether or not the first has left.
    void WaitInside(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return checks >= count; });
    }
    // Lasting: `released` is not set back, so later checks pass straight through.
    void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// One call of the stage callback. Only the presence of an error is kept, not its content.
struct Stage {
    std::string stage;
    bool failure;
    friend bool operator==(const Stage&, const Stage&) = default;
};

class UpdateServiceTest : public ::testing::Test {
  protected:
    std::ostringstream lines;
    std::shared_ptr<spdlog::logger> log = std::make_shared<spdlog::logger>(
        "updates", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    // The stage callback may run on another thread when a check is started in the background.
    std::mutex stages_mutex;
    std::vector<Stage> stages;
    std::vector<UpdateSnapshot> published;

    // The callbacks capture the fixture, so the service must not outlive it; tests keep it in a
    // local variable. Subscribing comes after construction, so `published` holds later snapshots
    // only.
    std::unique_ptr<TovUpdateService> make(std::shared_ptr<ITovUpdateClient> source) {
        log->set_pattern("%v");
        auto service = std::make_unique<TovUpdateService>(
            source, log, [this](std::string_view stage, const Error* e) {
                std::lock_guard lock(stages_mutex);
                stages.push_back({std::string(stage), e != nullptr});
            });
        service->SubscribeChanged([this](const UpdateSnapshot& s) { published.push_back(s); });
        return service;
    }
};

// A default snapshot, which is therefore also what a disabled source has to yield.
const UpdateSnapshot kUnavailable{};
const UpdateSnapshot kChecking{UpdateStatus::Checking, std::nullopt, 0, std::nullopt};
const UpdateSnapshot kIdle{UpdateStatus::Idle, std::nullopt, 0, std::nullopt};
const UpdateSnapshot kUpToDate{UpdateStatus::UpToDate, std::nullopt, 0, std::nullopt};

UpdateSnapshot downloading(int progress) {
    return {UpdateStatus::Downloading, "2.0.0", progress, std::nullopt};
}

TEST_F(UpdateServiceTest, TheDisabledSourceIsUnavailableAndPublishesEveryCall) {
    auto service = make(std::make_shared<DisabledTovUpdateClient>());
    service->Start();
    EXPECT_EQ(service->CheckAndDownloadAsync(true, {}), kUnavailable);
    EXPECT_EQ(service->CheckAndDownloadAsync(false, {}), kUnavailable);
    // Two entries for two checks although the state never changed; Start() adds none.
    EXPECT_EQ(published, (std::vector<UpdateSnapshot>{kUnavailable, kUnavailable}));
    EXPECT_EQ(service->Current(), kUnavailable);
    // Having nothing to apply counts as success, not as an error.
    EXPECT_TRUE(service->ApplyAndRestart());
    EXPECT_TRUE(stages.empty());
}

TEST_F(UpdateServiceTest, NoNewerReleaseEndsUpToDateWhenAskedAndIdleOtherwise) {
    auto service = make(client);
    EXPECT_EQ(service->CheckAndDownloadAsync(true, {}), kUpToDate);
    // A version of blanks only is treated like no version at all.
    client->found = std::optional<std::string>("  ");
    EXPECT_EQ(service->CheckAndDownloadAsync(false, {}), kIdle);
    EXPECT_EQ(published, (std::vector<UpdateSnapshot>{kChecking, kUpToDate, kChecking, kIdle}));
    EXPECT_NE(lines.str().find("TOV update check found no newer release"), std::string::npos);
}

TEST_F(UpdateServiceTest, ProgressIsClampedAndRepeatsAreDropped) {
    client->found = std::optional<std::string>("2.0.0");
    // Traced: the download starts at 0, 150 is cut to 100, the second 150 gives 100 again and is
    // dropped, and -3 is raised to 0. Falling back to 0 is published, since only an equal value is
    // a repeat.
    client->progress = {150, 150, -3};
    auto service = make(client);
    // Ready carries 100 even though the last reported value came out as 0.
    const UpdateSnapshot ready{UpdateStatus::Ready, "2.0.0", 100, std::nullopt};
    EXPECT_EQ(service->CheckAndDownloadAsync(false, {}), ready);
    EXPECT_EQ(published, (std::vector<UpdateSnapshot>{kChecking, downloading(0), downloading(100),
                                                      downloading(0), ready}));
    EXPECT_EQ(stages, (std::vector<Stage>{{"ready", false}}));
    EXPECT_EQ(
        lines.str(),
        "TOV update 2.0.0 available; downloading\nTOV update 2.0.0 staged and ready to apply\n");

    // A ready update is not checked again, and applying it restarts.
    EXPECT_EQ(service->CheckAndDownloadAsync(true, {}), ready);
    EXPECT_EQ(client->checks, 1);
    ASSERT_TRUE(service->ApplyAndRestart());
    EXPECT_EQ(client->applied, 1);
    EXPECT_EQ(stages, (std::vector<Stage>{{"ready", false}, {"applied", false}}));
    EXPECT_NE(lines.str().find("Applying TOV update 2.0.0 and restarting"), std::string::npos);
}

TEST_F(UpdateServiceTest, ApplyingOutsideReadyDoesNothing) {
    auto service = make(client);
    ASSERT_TRUE(service->CheckAndDownloadAsync(true, {}));
    // Empties the log, so the last check sees only what applying writes.
    lines.str("");
    EXPECT_TRUE(service->ApplyAndRestart());
    EXPECT_EQ(client->applied, 0);
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(lines.str(), "");
}

TEST_F(UpdateServiceTest, AFailedManualCheckTellsTheUserAndAnAutomaticOneGoesIdle) {
    client->found = fail(ErrorKind::Io, "the release feed is gone");
    auto service = make(client);
    const UpdateSnapshot failed{UpdateStatus::Failed, std::nullopt, 0,
                                "Could not check for updates. Try again later."};
    EXPECT_EQ(service->CheckAndDownloadAsync(true, {}), failed);
    // The automatic check hides the failure from the user, yet the stage callback still hears of
    // it, as the second "failed" below shows.
    EXPECT_EQ(service->CheckAndDownloadAsync(false, {}), kIdle);
    EXPECT_EQ(stages, (std::vector<Stage>{{"failed", true}, {"failed", true}}));
    EXPECT_NE(lines.str().find("TOV update check failed (brelk::ErrorKind::Io)"),
              std::string::npos);
    EXPECT_EQ(lines.str().find("release feed"), std::string::npos);  // never the failure's message

    // The check now succeeds and the download fails. The outcome is the same snapshot, so the
    // version that was found must be cleared again.
    client->found = std::optional<std::string>("2.0.0");
    client->downloaded = fail(ErrorKind::Io, "disk full");
    EXPECT_EQ(service->CheckAndDownloadAsync(true, {}), failed);
    EXPECT_EQ(published.back(), failed);
}

TEST_F(UpdateServiceTest, OneCheckRunsAtATimeAndCancellationLeavesIdle) {
    client->block_check = true;
    auto service = make(client);
    std::promise<Result<UpdateSnapshot>> first;
    std::promise<Result<UpdateSnapshot>> second;
    common::CancellationToken cancel_first;
    service->CheckAndDownloadInBackground(true, cancel_first,
                                          [&](Result<UpdateSnapshot> r) { first.set_value(r); });
    client->WaitInside(1);
    // CheckAndDownloadAsync returns its result directly and blocks until then, so it needs a
    // thread of its own here.
    auto other =
        std::async(std::launch::async, [&] { return service->CheckAndDownloadAsync(true, {}); });

    // Cancels only the first caller's token; the second check has its own and must go on.
    cancel_first.cancel();
    const auto cancelled = first.get_future().get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    client->WaitInside(2);  // the waiting check goes in only now
    client->Release();
    EXPECT_EQ(other.get(), kUpToDate);
    EXPECT_EQ(client->most_inside, 1);
    // The cancelled check returns to idle before the next one announces itself, so the two
    // sequences do not mix.
    EXPECT_EQ(published, (std::vector<UpdateSnapshot>{kChecking, kIdle, kChecking, kUpToDate}));
    // Cancellation is not a failure: no stage is reported, though the check was a manual one.
    EXPECT_TRUE(stages.empty());
}

TEST_F(UpdateServiceTest, DisposingCancelsARunningCheck) {
    client->block_check = true;
    auto service = make(client);
    auto running =
        std::async(std::launch::async, [&] { return service->CheckAndDownloadAsync(false, {}); });
    client->WaitInside(1);
    // The client is never released and the caller's token is never cancelled, so the check can end
    // only if Dispose() cancels the token that the service passed on.
    service->Dispose();
    const auto ended = running.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(service->Current(), kIdle);
    // `block_check` is still set, so this returns only because a disposed service refuses the
    // check or passes on a cancelled token.
    const auto later = service->CheckAndDownloadAsync(false, {});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, ErrorKind::Cancelled);
}

}  // namespace
}  // namespace brelk::desktop
