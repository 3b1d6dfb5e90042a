#pragma once

// The errors that end a turn.

#include <string>

#include "brelk/common/error.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::session::agent_loop {

// A stop of the given kind with its text.
inline providers::ProviderError stop_error(std::string message, providers::StopReason kind) {
    auto e = providers::ProviderError::make(std::move(message));
    e.kind = kind;
    return e;
}

// A failed store or file step, as the round's error.
inline providers::ProviderError turn_loop_from_status(const Error& error) {
    return providers::ProviderError::make(error.message);
}

}  // namespace brelk::session::agent_loop
