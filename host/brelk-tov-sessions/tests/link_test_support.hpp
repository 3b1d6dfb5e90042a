#pragma once

// Helpers of the agent-link tests: a recording process log, a waitable sink, and
// links to the scripted fake agent over real pipes.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/acp.hpp"

namespace brelk::sessions::testing {

using Json = nlohmann::json;
namespace fake_agent = test_support::fake_agent;

using test_support::IoThread;

// Records the calls of the process log.
class RecordingLog final : public tov::AgentProcessLog {
  public:
    struct Exit {
        std::uint32_t pid = 0;
        std::int32_t code = 0;
        std::string tail;
    };

    void agent_bound(std::uint32_t pid, const tov::AgentBinding& binding) override {
        std::lock_guard lock(mutex_);
        bound_.emplace_back(pid, binding);
    }
    void agent_started(std::uint32_t pid) override {
        std::lock_guard lock(mutex_);
        started_.push_back(pid);
    }
    void agent_exited(std::uint32_t pid, std::int32_t code, std::string_view tail) override {
        std::lock_guard lock(mutex_);
        exits_.push_back({pid, code, std::string(tail)});
    }

    std::vector<std::uint32_t> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<Exit> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    std::vector<std::pair<std::uint32_t, tov::AgentBinding>> bound() const {
        std::lock_guard lock(mutex_);
        return bound_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> started_;
    std::vector<Exit> exits_;
    std::vector<std::pair<std::uint32_t, tov::AgentBinding>> bound_;
};

// Messages a sink received, waitable from the test thread.
class Inbox {
  public:
    acp::MessageSink sink() {
        return [this](Json message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
            changed_.notify_all();
        };
    }
    // Waits until `count` messages arrived (at most 20 s); all of them.
    std::vector<Json> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return messages_.size() >= count; });
        return messages_;
    }
    // Waits until `done` holds for the messages so far (at most 20 s); all of them.
    std::vector<Json> wait_until(const std::function<bool(const std::vector<Json>&)>& done) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(messages_); });
        return messages_;
    }
    std::vector<Json> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> messages_;
};

// The scripted fake agent in a temporary folder.
class FakeAgent {
  public:
    explicit FakeAgent(Json script = Json::object()) : script_(std::move(script)) {
        script_["log"] = log_file().string();
    }

    std::filesystem::path log_file() const { return tmp_ / "agent-log.jsonl"; }
    const test_support::TempDir& tmp() const { return tmp_; }
    // The host environment that points the fake at its script.
    std::vector<std::string> environment(std::vector<std::string> base = {}) const {
        return fake_agent::environment(tmp_ / "script.json", script_, std::move(base));
    }
    fake_agent::Log log() const { return fake_agent::read_log(log_file()); }
    bool wait_for_lines(std::size_t n) const { return fake_agent::wait_for_lines(log_file(), n); }

    // A launch of the fake program with the recording log and the timings.
    AgentLaunch launch(acp::ConnectionTimings timings = {}) const {
        AgentLaunch launch;
        launch.program = BRELK_FAKE_AGENT;
        launch.process_log = log_;
        launch.timings = timings;
        return launch;
    }

    // Starts the fake as a maintenance agent with a link to it.
    std::shared_ptr<acp::Connection> connect(IoThread& io, acp::MessageSink sink = {},
                                             acp::ConnectionTimings timings = {}) const {
        auto link = acp::spawn_agent(io.executor(), launch(timings), tmp_.path().string(),
                                     AgentOptions::defaults(), std::move(sink), environment());
        EXPECT_TRUE(link.has_value()) << (link ? "" : link.error().message);
        return link ? *link : nullptr;
    }

    const std::shared_ptr<RecordingLog>& process_log() const { return log_; }

  private:
    test_support::TempDir tmp_{"brelk-acp"};
    Json script_;
    std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
};

}  // namespace brelk::sessions::testing
