/*
 * Opens a session on a recording environment and wraps its hooks so that published views, round
 * outcomes and next-message starts also wake a waiting test. Each wrapped hook records first and
 * then raises a shared counter, and the wait functions test their condition again whenever that
 * counter has moved. The constructor must finish the environment before the session opens, and the
 * destructor shuts the current link down while the io thread still runs.
 */
#pragma once

// A session whose agents are the scripted fake agent: the environment records
// what the session publishes and reports and answers permission questions
// automatically, and tests wait for the session to reach a state instead of
// sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "brelk/tov_sessions/runtime_lifecycle.hpp"
#include "link_test_support.hpp"
#include "runtime_test_support.hpp"

namespace brelk::sessions::testing {

// Members are destroyed in reverse order of declaration, so the session handle goes before the io
// thread, and the fake agent goes last.
class AgentRig {
  public:
    explicit AgentRig(Json script, tov::SessionView view = session_view(),
                      std::function<void(runtime::SessionEnvironment&)> adjust = {})
        : agent(std::move(script)), recorded(std::make_shared<Recorded>()) {
        auto env = recording_environment(recorded);
        env->agent_launch = agent.launch();
        env->agent_environment = agent.environment();
        // The hooks hold their own shared pointer to the signal instead of the rig's address, so a
        // late call from another thread still finds it alive.
        const auto signal = changed_;
        // The recording hook is moved out and called first, so a woken test already finds the
        // event in the record.
        auto record_view = std::move(env->view_observer);
        env->view_observer = [record_view, signal](tov::SessionView v) {
            record_view(std::move(v));
            signal->notify();
        };
        auto record_outcome = std::move(env->round_observer);
        env->round_observer = [record_outcome, signal](const runtime::RoundOutcome& o) {
            record_outcome(o);
            signal->notify();
        };
        auto record_next = std::move(env->start_next_message);
        env->start_next_message = [record_next, signal](const runtime::SessionHandle& h) {
            record_next(h);
            signal->notify();
        };
        auto record_answer = std::move(env->start_auto_answer);
        env->start_auto_answer = [record_answer, executor = io.executor()](
                                     const runtime::SessionHandle& h, std::string id) {
            // The ID is copied for the record before it is moved into the answer; the other way
            // round would record a moved-from string.
            record_answer(h, id);
            runtime::spawn_auto_answer(executor, h, std::move(id));
        };
        // Runs last, so a test can replace any hook set above; a replacement that does not call
        // the old hook no longer wakes waiters.
        if (adjust) adjust(*env);
        handle.emplace(runtime::Session::open(std::move(view), agent.tmp() / "s1"), env);
    }

    ~AgentRig() {
        // The children end with their links; the monitors with the io thread.
        std::shared_ptr<acp::Connection> link = handle->lock()->connection;
        if (link) io.run(link->shutdown());
    }

    // Waits (at most 20 s) until `done` holds for the session, checked after
    // every published view, round outcome and next-message start.
    bool wait_until(const std::function<bool(const runtime::Session&)>& done) {
        // The condition runs with the session lock held, on the thread of the test.
        return changed_->wait_for([&] { return done(*handle->lock()); });
    }
    // For conditions outside the session. They too are tested only at the start and after a
    // notification, and the result is false once 20 s pass without success.
    bool wait_for(const std::function<bool()>& done) { return changed_->wait_for(done); }

    std::shared_ptr<acp::Connection> link() const { return handle->lock()->connection; }
    std::uint64_t generation() const { return handle->lock()->agent_generation; }
    tov::SessionView view() const { return runtime::snapshot_view(*handle); }
    std::vector<FeedRow> rows() const { return handle->lock()->feed->read_rows(0, 100); }

    // The JSON of the received lines whose "method" is `method`.
    std::vector<Json> sent(std::string_view method) const {
        std::vector<Json> found;
        for (const std::string& line : agent.log().lines) {
            // With exceptions turned off, a line that isn't valid JSON becomes a discarded value,
            // which is not an object and is skipped.
            Json message = Json::parse(line, nullptr, false);
            if (message.is_object() && message.value("method", "") == method)
                found.push_back(std::move(message));
        }
        return found;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const std::string& line : agent.log().lines) {
            const Json message = Json::parse(line, nullptr, false);
            if (message.is_object() && message.contains("method"))
                names.push_back(message.value("method", ""));
        }
        return names;
    }

    FakeAgent agent;
    std::shared_ptr<Recorded> recorded;
    IoThread io;
    std::optional<runtime::SessionHandle> handle;

  private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        std::uint64_t count = 0;
        void notify() {
            {
                const std::lock_guard lock(mutex);
                ++count;
            }
            cv.notify_all();
        }
        bool wait_for(const std::function<bool()>& done) {
            // Set once before the loop, so a steady flow of notifications can't extend the wait.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::unique_lock lock(mutex);
            for (;;) {
                // The counter is read before the condition is tested, so no event is lost in
                // between. If seen is 4 and a notification makes it 5 during done(), the wait
                // below returns at once and the condition is tested again.
                const std::uint64_t seen = count;
                // The signal's mutex is released because done() may take the session lock; a
                // thread calling notify() with that lock held would otherwise deadlock with this
                // one.
                lock.unlock();
                if (done()) return true;
                lock.lock();
                if (!cv.wait_until(lock, deadline, [&] { return count != seen; })) return false;
            }
        }
    };
    std::shared_ptr<Signal> changed_ = std::make_shared<Signal>();
};

}  // namespace brelk::sessions::testing
