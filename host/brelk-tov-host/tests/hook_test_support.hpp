/*
 * Wires the real hook service to an on-disk automation store, the scripted agent program and
 * recording callbacks, so a test can drive a whole hook run and look at what it left behind. A
 * test saves a hook row, passes a session double and a finished round to start(), and calls
 * wait_idle() before reading the results. The service works on the rig's io thread while the test
 * reads from its own, so the recorded vectors and the set of distrusted folders share one mutex.
 * The JSON helpers at the end build the script that decides how the agent answers.
 */
#pragma once

// A hook service over a real automation.sqlite, the scripted fake agent as its
// hook agent and session doubles whose hook runs the tests start as the session
// runtime would.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/hooks/hooks.hpp"
#include "hooks/hook_targets.hpp"
#include "hub_fakes.hpp"

namespace brelk::host::testing {

namespace fake_agent = test_support::fake_agent;
using Json = nlohmann::json;

inline constexpr const char* kProject = "/work/project";
// Stands for a project that does not own the hook, to show that lookups are bound to the project.
inline constexpr const char* kOtherProject = "/work/other";

// The defaults fit regular_session(): same project, no model filter and room for three iterations,
// so a succeeded round makes this hook due. Tests then change the one field they are about.
inline tov::SessionHookView hook_row(std::string id, std::string target_kind = "agent") {
    tov::SessionHookView hook;
    hook.id = std::move(id);
    hook.project = kProject;
    hook.name = "review";
    hook.target_kind = std::move(target_kind);
    // Provider and effort differ from those of regular_session(), so a usage event shows whether
    // it was filled from the hook or from the session.
    hook.model = tov::ModelChoice{"hookprov", "hook-model", std::nullopt, std::string("high")};
    hook.prompt = "Check the tests.";
    hook.permission_mode = "read_only";
    hook.flow_path = "flows/review.brelkflow";
    hook.max_iterations = 3;
    return hook;
}

inline tov::SessionView regular_session(std::string id = "s1") {
    tov::SessionView view = session_view(std::move(id), kProject, "Fix the parser");
    // Must equal the id of the saved hook row; due_hook() finds the hook through it.
    view.hook_id = "h1";
    view.choice = tov::ModelChoice{"openai", "gpt-x", std::nullopt, std::nullopt};
    view.state = "idle";
    return view;
}

// A finished round of the view, succeeded.
inline brelk::sessions::runtime::CompletedRound round_of(const tov::SessionView& view) {
    // The iteration in round.start keeps its default, from which due_hook() plans iteration 1. The
    // chain id set below travels on into a queued feedback message.
    brelk::sessions::runtime::CompletedRound round;
    round.view = view;
    round.status = "succeeded";
    round.reply = "Done: the parser is fixed.";
    round.round_row = 4;
    round.changed_files = {"src/a.cpp", "src/b.cpp"};
    round.start.previous_head = "abc123";
    round.start.hook_chain_id = "chain1";
    round.start.user_prompt = "Fix the parser.";
    return round;
}

// Owns everything a hook run touches. The private members are declared after the service and so
// are destroyed before it, while the callbacks capture this; no run may still be active once the
// destructor body ends.
class HookRig {
  public:
    // Takes the script by value because the log path is added to it.
    explicit HookRig(Json script = Json::object()) {
        auto db = stores::AutomationDb::open(tmp_.path(), {});
        EXPECT_TRUE(db) << db.error().message;
        stores = *db;
        stores->store().set_enabled(true);
        // Has to be in the script before fake_agent::environment() receives it, since
        // agent_lines() and agent_request() read what the agent logs there.
        script["log"] = agent_log().string();
        hooks::HookServiceSettings settings;
        settings.stores = stores;
        settings.executor = io.executor();
        settings.launch.program = BRELK_FAKE_AGENT;
        settings.launch.state_folder = tmp_.path();
        settings.launch.timings.exit_grace = std::chrono::seconds(3);
        settings.agent_environment = fake_agent::environment(tmp_ / "script.json", script);
        // Stands in for the model catalogue: the name "unknown" is refused with a message that
        // ends up as the run's error, and every other name resolves to itself.
        settings.resolve_model = [](const tov::ModelChoice& choice)
            -> std::expected<brelk::sessions::AgentOptions, std::string> {
            if (choice.model == "unknown") return std::unexpected("Model not available.");
            brelk::sessions::AgentOptions options;
            options.model = choice.model;
            return options;
        };
        settings.policy_revision = [](const std::string&) { return std::uint64_t{7}; };
        // Echoes the trust flag into the policy, so the session/new request shows which value the
        // service passed.
        settings.effective_policy = [](const std::string&, bool trusted) {
            return Json{{"trustedPolicy", trusted}};
        };
        settings.record_usage = [this](const tov::UsageEvent& event) {
            const std::lock_guard lock(mutex_);
            usage_.push_back(event);
        };
        // Joined as "operation: message", for example "hook-run: Hook agent produced no verdict."
        settings.log_failure = [this](std::string_view operation, std::string_view message) {
            const std::lock_guard lock(mutex_);
            failures_.emplace_back(std::string(operation) + ": " + std::string(message));
        };
        service = std::make_shared<hooks::HookService>(std::move(settings));
        links::HookCallbacks callbacks;
        callbacks.on_change = [this] { ++changes; };
        // A folder counts as trusted until distrust() names it.
        callbacks.trusted = [this](const std::string& folder) {
            const std::lock_guard lock(mutex_);
            return !untrusted_.contains(folder);
        };
        callbacks.round_completed = [this](const brelk::sessions::runtime::CompletedRound& round) {
            const std::lock_guard lock(mutex_);
            released_.push_back(round.view.id);
        };
        service->register_callbacks(std::move(callbacks));
    }

    // Close comes first because a run whose agent never goes idle would otherwise keep wait_idle()
    // waiting. The wait then keeps the mutex and vectors alive until the last callback has
    // returned.
    ~HookRig() {
        service->close();
        io.run(service->wait_idle());
    }

    std::filesystem::path agent_log() const { return tmp_ / "agent.jsonl"; }
    std::vector<Json> agent_lines() const {
        std::vector<Json> out;
        for (const auto& line : fake_agent::read_log(agent_log()).lines)
            out.push_back(Json::parse(line));
        return out;
    }
    // The first received line of the method, or null.
    Json agent_request(std::string_view method) const {
        for (Json& line : agent_lines())
            if (line.value("method", "") == method) return line;
        return nullptr;
    }

    void distrust(std::string folder) {
        const std::lock_guard lock(mutex_);
        untrusted_.insert(std::move(folder));
    }
    // ASSERT_TRUE returns from this helper alone, so the calling test goes on after a failed save.
    void save(const tov::SessionHookView& hook) { ASSERT_TRUE(stores->save_hook(hook)); }
    // Looks in kProject only, and value() throws when the hook is not there.
    tov::SessionHookView stored(std::string_view id) const {
        return stores->find_hook(kProject, id).value();
    }

    // A session double over a real feed in the rig's folder.
    std::shared_ptr<FakeSession> session(tov::SessionView view = regular_session()) {
        // One folder per session id keeps the feeds of different sessions apart. The path is built
        // before the view is moved from.
        const std::filesystem::path folder = tmp_ / "sessions" / view.id;
        std::filesystem::create_directories(folder);
        return std::make_shared<FakeSession>(fake_state(std::move(view), folder));
    }

    // Starts the session's hook run for the round as the session runtime and the
    // hub do; the round with its plan.
    brelk::sessions::runtime::CompletedRound start(const std::shared_ptr<FakeSession>& session,
                                                   brelk::sessions::runtime::CompletedRound round) {
        // A round without a due hook fails the expectation and comes back without a plan.
        auto plan = service->due_hook(round);
        EXPECT_TRUE(plan);
        if (!plan) return round;
        {
            // due_hook() leaves the run number at 0; it is assigned here under the state lock.
            // Raising the generation makes an earlier run of the same session outdated. The scope
            // ends before start_hook_run(), so the service does not meet a lock held by this
            // thread.
            auto state = session->state().lock();
            ++state->hook_generation;
            plan->run_number = state->hook_generation;
            state->view.state = "running_hook";
            state->view.active_hook_name = plan->hook_name;
            state->view.active_hook_iteration = plan->iteration;
            state->view.active_hook_max_iterations = plan->max_iterations;
        }
        // Copied only now, so that the round carries the run number set above.
        round.hook_plan = plan;
        const auto hook = stores->find_hook(round.view.project, plan->hook_id);
        EXPECT_TRUE(hook);
        if (hook) service->start_hook_run(session, round, *hook);
        return round;
    }

    void wait_idle() { io.run(service->wait_idle()); }

    std::vector<tov::UsageEvent> usage() const {
        const std::lock_guard lock(mutex_);
        return usage_;
    }
    std::vector<std::string> failures() const {
        const std::lock_guard lock(mutex_);
        return failures_;
    }
    std::vector<std::string> released() const {
        const std::lock_guard lock(mutex_);
        return released_;
    }

    // Public so that a test can run other awaitables of the service, such as wait_active().
    test_support::IoThread io;
    std::shared_ptr<stores::AutomationDb> stores;
    std::shared_ptr<hooks::HookService> service;
    std::atomic<int> changes{0};

  private:
    test_support::TempDir tmp_{"brelk-hooks"};
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    std::set<std::string> untrusted_;
    std::vector<tov::UsageEvent> usage_;
    std::vector<std::string> failures_;
    std::vector<std::string> released_;
};

// The session's feed rows of kind "hook".
inline std::vector<brelk::sessions::FeedRow> hook_rows(const FakeSession& session) {
    std::vector<brelk::sessions::FeedRow> rows;
    const auto state = session.state().lock();
    // Reading from 0 up to the next free index covers the whole feed, under one lock.
    const std::int32_t count = state->feed->next_index();
    for (const brelk::sessions::FeedRow& row : state->feed->read_rows(0, count))
        if (row.kind == "hook") rows.push_back(row);
    return rows;
}

// A session/update notification line for the fake agent.
inline Json update_line(Json update) {
    // The session id has to be the one agent_script() returns from session/new.
    return {{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params", {{"sessionId", "agent-1"}, {"update", std::move(update)}}}};
}

inline Json agent_message(std::string text) {
    return update_line({{"sessionUpdate", "agent_message"},
                        {"content", {{"type", "text"}, {"text", std::move(text)}}}});
}

// Ends the agent's turn; the stop reason decides whether the run has a verdict or has failed.
inline Json idle(std::string stop_reason = "end_turn") {
    return update_line({{"sessionUpdate", "state_update"},
                        {"state", "idle"},
                        {"stopReason", std::move(stop_reason)}});
}

// A fake agent script whose prompt turn writes `after` once it answered.
inline Json agent_script(Json after, Json prompt_step = Json::object()) {
    // Json::object() is needed for an empty object, as {} would give null. With agent_script({})
    // the prompt is answered but no idle follows, so the run waits until it is cancelled.
    prompt_step["result"] = Json::object();
    prompt_step["after"] = std::move(after);
    return {{"methods",
             {{"session/new", {{"result", {{"sessionId", "agent-1"}}}}},
              {"session/prompt", std::move(prompt_step)},
              {"session/close", {{"result", Json::object()}}}}}};
}

}  // namespace brelk::host::testing
