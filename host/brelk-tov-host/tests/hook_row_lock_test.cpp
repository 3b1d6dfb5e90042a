// A hook run's outcome and the hook verbs' edits of the same row take one lock:
// neither loses the other's change when they meet.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <latch>
#include <thread>

#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/hooks/hooks.hpp"
#include "hub_fakes.hpp"
#include "verbs/hook_verbs.hpp"

namespace brelk::host {
namespace {

struct RowLockFixture {
    RowLockFixture() {
        std::filesystem::create_directories(project);
        auto opened = stores::AutomationDb::open(tmp.path(), {});
        EXPECT_TRUE(opened) << opened.error().message;
        stores = *opened;
        EXPECT_TRUE(stores->save_hook(flow_hook()));
    }

    tov::SessionHookView flow_hook() const {
        tov::SessionHookView hook;
        hook.id = "h1";
        hook.project = project;
        hook.name = "review";
        hook.target_kind = "flow";
        hook.flow_path = project + "/flows/review.brelkflow";
        return hook;
    }
    // value() throws if the row is gone, so a lost hook fails the test instead of giving an empty
    // view.
    tov::SessionHookView stored() const { return stores->find_hook(project, "h1").value(); }

    // Order matters: project is built from tmp, and stores, declared last, lets go of the database
    // before the directory is removed.
    test_support::TempDir tmp{"brelk-hook-lock"};
    const std::string project = (tmp / "project").string();
    std::shared_ptr<stores::AutomationDb> stores;
};

TEST(HookRowLock, AnOutcomeWriteWaitsForAnEditInProgress) {
    RowLockFixture f;
    std::latch started(1);
    // Declared outside the block that holds the lock. The destructor of a std::async future waits
    // for its task, so inside the block it would wait for a task that itself waits for the lock.
    std::future<void> written;
    {
        // An edit between its lookup and its write, as a hook verb makes it.
        const auto edit = f.stores->lock_hook_edits();
        // Read before the other thread starts. If the outcome were written between this read and
        // the save below, the save would put the old outcome back.
        tov::SessionHookView renamed = f.stored();
        written = std::async(std::launch::async, [&f, &started] {
            started.count_down();
            hooks::record_hook_outcome(*f.stores, f.project, "h1", hooks::kOutcomeFeedback,
                                       std::nullopt);
        });
        // Makes sure the thread is running before the 50 ms are measured, so the timeout is not
        // merely a late start.
        started.wait();
        renamed.name = "Renamed";
        ASSERT_TRUE(f.stores->save_hook(renamed));
        EXPECT_EQ(written.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    }
    written.get();
    const auto row = f.stored();
    EXPECT_EQ(row.name, "Renamed");
    EXPECT_EQ(row.last_outcome, hooks::kOutcomeFeedback);
    EXPECT_TRUE(row.last_run_utc);
}

// The reverse of the test above: the outcome write holds the lock and the save verb has to wait.
TEST(HookRowLock, AHookSaveWaitsForAnOutcomeWriteInProgress) {
    RowLockFixture f;
    testing::FakeServices fakes;
    const auto hub = testing::make_hub(fakes);
    const links::VerbHandler verbs = verbs::hook_verbs::handler(f.stores, nullptr);
    tov::TovCommand save = tov::TovCommand::empty();
    save.action = "hook-save";
    save.project = f.project;
    tov::SessionHookView request = f.flow_hook();
    request.name = "Renamed";
    // The request gives the path relative to the project, while the stored row has it in full.
    request.flow_path = "flows/review.brelkflow";
    save.hook = request;

    // The verb needs another thread, as the test's own thread holds the lock that the verb waits
    // for.
    test_support::IoThread io;
    std::future<links::CommandOutcome> saved;
    {
        // An outcome write between its lookup and its write.
        const auto edit = f.stores->lock_hook_edits();
        tov::SessionHookView row = f.stored();
        saved = boost::asio::co_spawn(io.executor(), verbs(*hub, save), boost::asio::use_future);
        EXPECT_EQ(saved.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        row.last_outcome = hooks::kOutcomePass;
        // Writes back a row that still has the name "review". The verb must read the row after
        // this, or one of the two changes is lost.
        ASSERT_TRUE(f.stores->save_hook(row));
    }
    const links::CommandOutcome outcome = saved.get();
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_TRUE(outcome->hook);
    EXPECT_EQ(outcome->hook->name, "Renamed");
    // The request carried no outcome, so "pass" can only come from the stored row that the verb
    // merged with the new name.
    EXPECT_EQ(outcome->hook->last_outcome, hooks::kOutcomePass);
    const auto row = f.stored();
    EXPECT_EQ(row.name, "Renamed");
    EXPECT_EQ(row.last_outcome, hooks::kOutcomePass);
}

}  // namespace
}  // namespace brelk::host
