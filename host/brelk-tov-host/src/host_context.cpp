#include "brelk/tov_host/host_context.hpp"

namespace brelk::host {

bool IdleHub::request_stop(bool) {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    return true;
}

void IdleHub::retention_sweep(std::chrono::system_clock::time_point) {}

void IdleHub::set_agent_version(std::string version) {
    const std::lock_guard lock(mutex_);
    agent_version_ = std::move(version);
}

std::string IdleHub::agent_version() const {
    const std::lock_guard lock(mutex_);
    return agent_version_;
}

bool IdleHub::stopping() const {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace brelk::host
