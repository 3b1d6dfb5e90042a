/*
 * Creates the shared state of a round, with its clock started only on request.
 */
#include "brelk/session/round_state.hpp"

namespace brelk::session::agent_loop {

std::shared_ptr<RoundState> make_round_state(bool start_clock) {
    auto state = std::make_shared<RoundState>();
    if (start_clock) state->start_period();
    return state;
}

}  // namespace brelk::session::agent_loop
