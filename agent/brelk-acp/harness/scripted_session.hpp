#pragma once

// A scripted stand-in for the live-session methods, used by the tests and the harness
// program: sessions that take turns by script instead of calling a model.
//
// Prompt texts: "hang" runs until interrupted or aborted; "fail" fails with a run error;
// "signin" fails with a sign-in error; anything else answers at once. An image block
// reports the length and digest of its staged file. With "gate": true the prompt method
// first waits for a "test/open_gate" request.

#include <memory>

#include "brelk/acp/acp_server.hpp"

namespace brelk::acp::testing {

std::shared_ptr<acp_server::SessionMethodHandler> make_scripted_methods();

}  // namespace brelk::acp::testing
