#pragma once

// What one flow execution reports while it runs: fifteen event kinds, delivered in order to
// one observer that receives each by reference and copies what it needs.
//
//     ExecutionObserver watch = [](const ExecutionEvent& e) {
//         if (auto* started = std::get_if<events::NodeStarted>(&e)) log(started->node_id);
//     };
//
// The variant index of an event is its kind number (NodeStarted 0 ... Aborted 14).

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brelk::flow {

// Port name to JSON value.
using PortValues = std::map<std::string, nlohmann::json, std::less<>>;

}  // namespace brelk::flow

namespace brelk::flow::events {

struct NodeStarted {
    std::string node_id;
    friend bool operator==(const NodeStarted&, const NodeStarted&) = default;
};

struct NodeCompleted {
    std::string node_id;
    std::uint64_t elapsed_ms = 0;
    PortValues outputs;  // empty under output modes 2 and 3
    std::vector<std::string> notes;
    friend bool operator==(const NodeCompleted&, const NodeCompleted&) = default;
};

struct NodeFailed {
    std::string node_id;
    std::uint64_t elapsed_ms = 0;
    std::string error;
    friend bool operator==(const NodeFailed&, const NodeFailed&) = default;
};

struct ExecutionFinished {
    std::uint64_t elapsed_ms = 0;
    bool failed = false;  // a node error was recorded
    friend bool operator==(const ExecutionFinished&, const ExecutionFinished&) = default;
};

struct NodeProgress {
    std::string node_id;
    std::string status;  // loops: "<iteration>/<count>"
    friend bool operator==(const NodeProgress&, const NodeProgress&) = default;
};

struct ScopeTeardownStarted {
    std::string scope;
    std::string description;
    friend bool operator==(const ScopeTeardownStarted&, const ScopeTeardownStarted&) = default;
};

struct ScopeTeardownCompleted {
    std::string scope;
    friend bool operator==(const ScopeTeardownCompleted&, const ScopeTeardownCompleted&) = default;
};

struct ScopeTeardownFailed {
    std::string scope;
    std::string error;
    friend bool operator==(const ScopeTeardownFailed&, const ScopeTeardownFailed&) = default;
};

struct NodeRunStarted {
    std::string node_id;
    std::uint32_t run_number = 0;  // starts of the node so far, 1 for the first
    std::uint32_t attempt = 1;     // always 1
    friend bool operator==(const NodeRunStarted&, const NodeRunStarted&) = default;
};

struct NodeLog {
    std::string node_id;
    std::string text;
    std::uint32_t run_number = 0;
    bool stderr_stream = false;
    friend bool operator==(const NodeLog&, const NodeLog&) = default;
};

// How a node run ended.
enum class RunStatus : std::uint8_t { succeeded = 0, failed = 1, retrying = 2, cancelled = 3 };

struct NodeRunFinished {
    std::string node_id;
    std::optional<std::string> message;
    std::uint64_t elapsed_ms = 0;
    std::uint32_t run_number = 0;
    RunStatus status = RunStatus::succeeded;  // cancelled: the execution had failed already
    friend bool operator==(const NodeRunFinished&, const NodeRunFinished&) = default;
};

struct Paused {
    std::string node_id;
    PortValues inputs;  // the values waiting for the node, by input port
    friend bool operator==(const Paused&, const Paused&) = default;
};

struct Resumed {
    std::string node_id;
    friend bool operator==(const Resumed&, const Resumed&) = default;
};

struct Stepped {
    std::string node_id;
    friend bool operator==(const Stepped&, const Stepped&) = default;
};

struct Aborted {
    friend bool operator==(const Aborted&, const Aborted&) = default;
};

}  // namespace brelk::flow::events

namespace brelk::flow {

using ExecutionEvent =
    std::variant<events::NodeStarted, events::NodeCompleted, events::NodeFailed,
                 events::ExecutionFinished, events::NodeProgress, events::ScopeTeardownStarted,
                 events::ScopeTeardownCompleted, events::ScopeTeardownFailed,
                 events::NodeRunStarted, events::NodeLog, events::NodeRunFinished, events::Paused,
                 events::Resumed, events::Stepped, events::Aborted>;

// Receives the events of an execution, synchronously, on the emitting thread.
using ExecutionObserver = std::function<void(const ExecutionEvent&)>;
using SharedObserver = std::shared_ptr<const ExecutionObserver>;

}  // namespace brelk::flow
