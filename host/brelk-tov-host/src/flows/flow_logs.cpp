#include "flows/flow_logs.hpp"

#include <fmt/format.h>

#include <utility>

namespace brelk::host::flows {

namespace {

// The message cut to kLogMessageLimit bytes on a character boundary, "…" after the cut.
// The cut message keeps no more room than it needs: the log's limits count what it holds.
void cut_message(std::string& message) {
    if (message.size() <= kLogMessageLimit) return;
    std::size_t cut = kLogMessageLimit - 3;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
    message += "\u2026";
    message.shrink_to_fit();
}

}  // namespace

bool run_log_full(const FlowRunState& state) {
    // Lines handed to the store are the whole log: a later one is only counted.
    return state.storing_log || state.log_lines.size() >= kLogLineLimit ||
           state.log_bytes >= kLogTextLimit;
}

void push_run_log(FlowRunState& state, std::string level, std::optional<std::string> node_id,
                  std::string message) {
    if (run_log_full(state)) {
        ++state.dropped_log_lines;
        return;
    }
    cut_message(message);
    state.log_bytes += message.size();
    ++state.log_sequence;
    state.log_lines.push_back(
        stores::FlowLogRow{.seq = static_cast<std::int64_t>(state.log_sequence),
                           .timestamp = utc_now(),
                           .level = std::move(level),
                           .node_id = std::move(node_id),
                           .message = std::move(message)});
}

stores::FlowLogRow log_limit_line(std::uint64_t sequence, std::uint64_t dropped) {
    return stores::FlowLogRow{
        .seq = static_cast<std::int64_t>(sequence),
        .timestamp = utc_now(),
        .level = "warn",
        .node_id = std::nullopt,
        .message = fmt::format("Log limit reached ({}); {} additional entries omitted.",
                               kLogLineLimit, dropped)};
}

std::vector<stores::FlowLogRow> buffered_log_entries(const FlowRun& run) {
    return run.with_state([](const FlowRunState& s) {
        std::vector<stores::FlowLogRow> lines;
        lines.reserve(s.log_lines.size() + 1);
        lines.insert(lines.end(), s.log_lines.begin(), s.log_lines.end());
        if (s.dropped_log_lines > 0)
            lines.push_back(log_limit_line(s.log_sequence + 1, s.dropped_log_lines));
        return lines;
    });
}

std::shared_ptr<const std::vector<stores::FlowLogRow>> hand_log_to_store(FlowRun& run) {
    return run.with_state([](FlowRunState& s) {
        if (s.storing_log) return s.storing_log;
        std::vector<stores::FlowLogRow> lines = std::exchange(s.log_lines, {});
        if (s.dropped_log_lines > 0)
            lines.push_back(log_limit_line(s.log_sequence + 1, s.dropped_log_lines));
        s.storing_log = std::make_shared<const std::vector<stores::FlowLogRow>>(std::move(lines));
        return s.storing_log;
    });
}

void take_log_back(FlowRun& run) {
    // The copy is made outside the run's lock; only this run's end hands its lines over.
    const auto handed = run.with_state([](const FlowRunState& s) { return s.storing_log; });
    if (!handed) return;
    std::vector<stores::FlowLogRow> lines = *handed;
    run.with_state([&lines](FlowRunState& s) {
        // The log-limit line numbered after the last kept line is made again when asked for.
        if (!lines.empty() && lines.back().seq > static_cast<std::int64_t>(s.log_sequence))
            lines.pop_back();
        s.log_lines = std::move(lines);
        s.storing_log.reset();
    });
}

std::vector<stores::FlowLogRow> mark_logs_saved(FlowRun& run, std::uint32_t count) {
    return run.with_state([count](FlowRunState& s) {
        s.logs_saved = true;
        s.saved_log_count = count;
        s.storing_log.reset();
        std::vector<stores::FlowLogRow> held = std::exchange(s.log_lines, {});
        s.dropped_log_lines = 0;
        s.log_bytes = 0;
        return held;
    });
}

}  // namespace brelk::host::flows
