/*
 * Gives routine tests a complete service whose surroundings they control: the store is real, while
 * time, flow runs and session sends are under the test's hand. A test sets the fixture's fields,
 * saves routines, calls make_service and then fires a routine directly or lets the service poll.
 * The service's calls come back through RecordingFlows and the registered callbacks, which note
 * them under a Signal, so the test thread can wait for them. The callbacks point into the fixture,
 * so the service has to be idle before the fixture goes.
 */
#pragma once

// The routine service on a real automation.sqlite in a temp folder, with a manual
// clock, a recording flow side and a recording routine-session sender.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_host/routines/automation.hpp"
#include "brelk/tov_host/routines/routine_clock.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "routines/routine_fire.hpp"

namespace brelk::host::routines_test {

using namespace std::chrono_literals;
using routines::UtcTime;

inline UtcTime start_time() { return *tov::codec::parse_time("2026-12-17T10:00:00Z"); }

// Waits (bounded) on a condition that other threads change.
class Signal {
  public:
    // Runs f under the lock and notifies after releasing it, so a woken waiter does not run
    // straight into a held mutex. f must not use the same Signal again, because the mutex is not
    // recursive.
    template <class F>
    void change(F&& f) {
        {
            const std::lock_guard lock(mutex_);
            f();
        }
        changed_.notify_all();
    }
    // Returns the last answer of `ready`, so false means the bound passed without it holding.
    // `ready` runs with the mutex held: it has to read the fields directly and not through helpers
    // that lock, such as starts() or sent_count().
    template <class P>
    bool wait(P&& ready, std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, std::forward<P>(ready));
    }
    // For plain reads of the guarded fields, which need the lock but wake nobody.
    std::mutex& mutex() { return mutex_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// For states that announce themselves through no event (a loop parked on its
// wake signal): checks `ready` until it holds, at most `bound`.
template <class P>
bool eventually(P&& ready, std::chrono::milliseconds bound = 10s) {
    // The steady clock keeps the bound independent of changes to the system time. `ready` is
    // called without a lock here and has to do its own locking.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The flow side: runs "start" at once; busy flows are set by the test.
class RecordingFlows final : public routines::RoutineFlows {
  public:
    // Works on the text of the path alone, so the file need not exist: "/p" and "x/../a" give
    // "/p/a". An absolute flow path replaces the project folder.
    Result<std::string> resolve(const std::string& project, const std::string& flow_path) override {
        return (std::filesystem::path(project) / flow_path).lexically_normal().string();
    }
    std::size_t active_runs(const std::string&, const std::string&) override {
        const std::lock_guard lock(signal.mutex());
        return active;
    }
    // Also sets the busy count to 0, so the service sees the flow as free right after cancelling.
    void cancel_runs(const std::string&, const std::string& resolved) override {
        signal.change([&] {
            cancelled.push_back(resolved);
            active = 0;
        });
    }
    // A refused start is not recorded. The refusal is copied out under the lock and returned after
    // it. Run ids count the recorded starts, beginning with "run-1". The command must have a flow
    // path, since it is dereferenced unchecked.
    Result<tov::FlowRunView> start(const std::string& project, tov::TovCommand command) override {
        std::optional<std::string> refusal;
        tov::FlowRunView run;
        signal.change([&] {
            if (start_error) {
                refusal = start_error;
                return;
            }
            started.push_back(command);
            run.run_id = "run-" + std::to_string(started.size());
            run.project = project;
            run.flow_path = *command.flow_path;
            run.state = "running";
        });
        if (refusal) return fail(ErrorKind::Input, *refusal);
        return run;
    }

    std::size_t starts() {
        const std::lock_guard lock(signal.mutex());
        return started.size();
    }
    bool wait_for_starts(std::size_t count) {
        return signal.wait([&] { return started.size() >= count; });
    }

    // Its mutex guards the four fields below, which the service's threads and the test both use.
    Signal signal;
    std::size_t active = 0;
    std::optional<std::string> start_error;
    std::vector<tov::TovCommand> started;
    std::vector<std::string> cancelled;
};

// What the routine sessions do with a prompt.
struct SentPrompt {
    std::string project;
    std::string session;
    std::string text;
    bool try_once = false;
};

class AutomationFixture : public ::testing::Test {
  protected:
    // value() throws if the store cannot be opened, which fails the test before its body runs.
    AutomationFixture() {
        std::filesystem::create_directories(project_dir());
        store = stores::AutomationDb::open(data.path(), {}).value();
        store->store().set_enabled(true);  // as the host keeps it
        clock = std::make_shared<routines::ManualClock>(start_time());
        flows = std::make_shared<RecordingFlows>();
    }
    // The signals and records are declared after the service and so are destroyed before it.
    // Shutting down and waiting here keeps a late callback from reaching a destroyed member. A
    // test that made no service skips both.
    ~AutomationFixture() override {
        if (service) service->shutdown();
        if (service) service->wait_idle(10s);
    }

    std::filesystem::path project_dir() const { return data.path() / "project"; }
    std::string project() const { return project_dir().string(); }

    // Builds the service (after the test set its knobs).
    std::shared_ptr<routines::AutomationService> make_service(
        std::chrono::milliseconds poll = 10ms) {
        routines::AutomationSettings settings;
        settings.store = store;
        settings.flows = flows;
        settings.executor = io.executor();
        settings.clock = clock;
        settings.poll_interval = poll;
        settings.failure_log = [this](std::string_view operation, std::string_view message) {
            failures.change(
                [&] { logged.emplace_back(std::string(operation) + ": " + std::string(message)); });
        };
        service = std::make_shared<routines::AutomationService>(std::move(settings));
        links::RoutineCallbacks callbacks;
        callbacks.on_change = [this] { changes.change([this] { ++change_count; }); };
        // Folders are accepted unless the test put them in `untrusted`; the counter shows how
        // often the service asked.
        callbacks.trusted = [this](const std::string& folder) {
            const std::lock_guard lock(trust_mutex);
            ++trust_checks;
            return !untrusted.contains(folder);
        };
        callbacks.sessions.send =
            [this](std::string project, std::string session, std::string text,
                   bool try_once) -> boost::asio::awaitable<links::CommandOutcome> {
            return send(std::move(project), std::move(session), std::move(text), try_once);
        };
        service->register_callbacks(std::move(callbacks));
        return service;
    }

    // Notes the prompt before any waiting, so a test can see that a send has begun, act while it
    // is held, and then fire release_send. The error is looked at after the hold and may be set
    // meanwhile. With `deliver` false the call succeeds but the reply says the prompt was not
    // accepted.
    boost::asio::awaitable<links::CommandOutcome> send(std::string project, std::string session,
                                                       std::string text, bool try_once) {
        sends.change([&] { sent.push_back({project, session, text, try_once}); });
        if (hold_send) {
            auto held = common::wait_fired(release_send, std::nullopt);
            static_cast<void>(co_await std::move(held));
        }
        if (send_error) co_return fail(ErrorKind::Input, *send_error);
        tov::CommandReply reply;
        reply.accepted = deliver;
        co_return reply;
    }

    std::size_t sent_count() {
        const std::lock_guard lock(sends.mutex());
        return sent.size();
    }

    // A routine of the project, stored.
    tov::FlowTriggerView save(tov::FlowTriggerView routine) {
        if (routine.project.empty()) routine.project = project();
        EXPECT_TRUE(store->save_trigger(routine));
        return routine;
    }
    // Only a timer gets an interval; other kinds have an empty spec for the test to fill in.
    tov::FlowTriggerView agent_routine(std::string id, std::string kind = "timer") {
        tov::FlowTriggerView routine;
        routine.id = std::move(id);
        routine.project = project();
        routine.kind = std::move(kind);
        routine.spec = routine.kind == "timer" ? "1h" : "";
        routine.target_kind = "agent";
        routine.prompt = "Check the build.";
        routine.session_id = "session-1";
        return routine;
    }
    // Writes a real file below the project folder and refers to it by relative path, which
    // RecordingFlows::resolve turns into a full one.
    tov::FlowTriggerView flow_routine(std::string id, std::string kind = "timer") {
        const auto flow = project_dir() / "flows" / "check.yaml";
        std::filesystem::create_directories(flow.parent_path());
        std::ofstream(flow) << "name: check\n";
        tov::FlowTriggerView routine;
        routine.id = std::move(id);
        routine.project = project();
        routine.kind = std::move(kind);
        routine.spec = routine.kind == "timer" ? "1h" : "";
        routine.target_kind = "flow";
        routine.flow_path = "flows/check.yaml";
        return routine;
    }
    // Throws if the routine is gone, so use the store directly to check a deletion.
    tov::FlowTriggerView stored(const tov::FlowTriggerView& routine) const {
        return store->find_trigger(routine.project, routine.id).value();
    }

    // Needs make_service first, as it passes the service on. The coroutine runs on the io thread
    // and its result is handed back here.
    std::optional<tov::FlowTriggerView> fire(const tov::FlowTriggerView& routine,
                                             routines::FireContext context = std::nullopt,
                                             bool manual = false) {
        return io.run(routines::fire_trigger(service, routine, std::move(context), manual));
    }

    // Lets everything posted to the io thread so far run.
    void settle() {
        // The empty coroutine queues behind the work posted earlier, so its end shows that this
        // work has had its turn.
        io.run([]() -> boost::asio::awaitable<void> { co_return; }());
    }

    // Declared first and therefore destroyed last, after the store that has files open in it.
    test_support::TempDir data{"brelk-routines"};
    test_support::IoThread io;
    std::shared_ptr<stores::AutomationDb> store;
    std::shared_ptr<routines::ManualClock> clock;
    std::shared_ptr<RecordingFlows> flows;
    std::shared_ptr<routines::AutomationService> service;

    Signal changes;
    int change_count = 0;
    Signal failures;
    std::vector<std::string> logged;
    std::mutex trust_mutex;
    std::set<std::string> untrusted;
    int trust_checks = 0;
    Signal sends;
    std::vector<SentPrompt> sent;
    bool deliver = true;
    bool hold_send = false;
    common::CancellationToken release_send;
    std::optional<std::string> send_error;
};

}  // namespace brelk::host::routines_test
