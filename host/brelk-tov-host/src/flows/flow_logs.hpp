#pragma once

// The in-memory log of a flow run: at most 10,000 lines of at most 4 KiB each and
// 4 MiB in all, later ones only counted and summed up by one warning line when the
// lines are written out. A longer message keeps its first bytes and an ellipsis.
//
//     run.with_state([](FlowRunState& s) { flows::push_run_log(s, "info", "a", "node a started");
//     }); auto lines = flows::buffered_log_entries(run);   // + the log-limit line when lines were
//     dropped if (store.save_flow_run(view, lines)) flows::mark_logs_saved(run, lines.size()); auto
//     handed = flows::hand_log_to_store(run);     // the same lines, moved, still served

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_host/flows/flow_run.hpp"

namespace brelk::host::flows {

inline constexpr std::size_t kLogLineLimit = 10000;
inline constexpr std::size_t kLogMessageLimit = 4096;          // bytes of one line's message
inline constexpr std::size_t kLogTextLimit = 4 * 1024 * 1024;  // bytes of all messages held

// Appends a line with the next sequence number and the current time, or counts it as
// dropped when the log is full. Run lock held.
void push_run_log(FlowRunState& state, std::string level, std::optional<std::string> node_id,
                  std::string message);

// True when the log holds as many lines or bytes as it keeps, or its lines were handed to the
// store: a line pushed now is only counted.
bool run_log_full(const FlowRunState& state);

// push_run_log of the message `make()` returns, made only when the line is kept.
template <class MakeMessage>
void push_run_log_made(FlowRunState& state, std::string level, std::optional<std::string> node_id,
                       MakeMessage&& make) {
    if (run_log_full(state)) {
        ++state.dropped_log_lines;
        return;
    }
    push_run_log(state, std::move(level), std::move(node_id), std::forward<MakeMessage>(make)());
}

// "Log limit reached (10000); {dropped} additional entries omitted.", a warning.
stores::FlowLogRow log_limit_line(std::uint64_t sequence, std::uint64_t dropped);

// A copy of the buffered lines, then the log-limit line when lines were dropped.
std::vector<stores::FlowLogRow> buffered_log_entries(const FlowRun& run);

// The buffered lines, then the log-limit line when lines were dropped, moved into the run's
// `storing_log` for the store to read without a copy; they serve the log meanwhile.
std::shared_ptr<const std::vector<stores::FlowLogRow>> hand_log_to_store(FlowRun& run);

// The lines handed to the store could not be stored: they are the run's buffer again, as
// before they were handed over.
void take_log_back(FlowRun& run);

// The lines went to the store: the buffer is emptied and the count kept for the view. The
// lines it held are handed back, for the caller to free outside the run's lock.
std::vector<stores::FlowLogRow> mark_logs_saved(FlowRun& run, std::uint32_t count);

}  // namespace brelk::host::flows
