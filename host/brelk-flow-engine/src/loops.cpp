/*
 * Drives the two node kinds that need more than a plain run: loops and delays. drive_loops takes
 * values from a looper's ports, opens or advances a frame, and sends the value on to "loop" or
 * "done"; drive_delays starts a timer for a delay node whose input is ready. Both work on the
 * shared ExecutionState, where frames holds the current iteration of each open loop. They return
 * true when something happened, which includes an error recorded against a node.
 */
#include "brelk/flow_engine/loops.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/executor.hpp"
#include "brelk/flow_engine/routing.hpp"
#include "scheduler_support.hpp"

namespace brelk::flow::executor {
namespace {

// Longest delay accepted, 2^31 - 1 milliseconds or just under 25 days.
constexpr double max_delay_ms = 2'147'483'647.0;

// A null parameter counts as missing. The result is a view into the map or the fallback, so the
// map has to outlive it.
std::string_view parameter_text(const ParameterMap& parameters, std::string_view name,
                                std::string_view fallback) {
    const auto found = parameters.find(name);
    if (found == parameters.end() || !found->second) return fallback;
    return *found->second;
}

std::optional<double> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// A number with an optional unit, seconds by default: "2" is 2000 ms, "250ms" is 250 ms and "1.5m"
// is 90000 ms.
std::optional<std::chrono::nanoseconds> parse_delay_duration(std::string_view text) {
    const std::string lowered = common::text::ascii_lower(common::text::trim(text));
    std::string_view rest = lowered;
    double unit_ms = 1000.0;
    // Must be tested before 's': "250ms" also ends in 's' and would leave "250m", which is no
    // number.
    if (rest.ends_with("ms")) {
        unit_ms = 1.0;
        rest.remove_suffix(2);
    } else if (rest.ends_with('s')) {
        rest.remove_suffix(1);
    } else if (rest.ends_with('m')) {
        unit_ms = 60'000.0;
        rest.remove_suffix(1);
    } else if (rest.ends_with('h')) {
        unit_ms = 3'600'000.0;
        rest.remove_suffix(1);
    }
    // Trimmed again so that a space before the unit, as in "5 s", is allowed.
    const auto number = parse_decimal(common::text::trim(rest));
    if (!number) return std::nullopt;
    const double ms = *number * unit_ms;
    // from_chars accepts "inf" and "nan", so they are turned away here. The upper limit also keeps
    // the nanosecond product well within 64 bits.
    if (std::isnan(ms) || !std::isfinite(ms) || ms < 0 || ms > max_delay_ms) return std::nullopt;
    return std::chrono::nanoseconds(std::llround(ms * 1'000'000.0));
}

// Parsing into an unsigned type rejects any sign, so "-1" and "+3" give none, as does a value too
// large for 64 bits. 0 is valid.
std::optional<std::uint64_t> parse_loop_count(std::string_view text) {
    text = common::text::trim(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace detail {
namespace {

// The loop's `n` in the context, or an error recorded against the loop node.
std::optional<std::uint64_t> read_count(ExecutionState& state, NodeIndex loop,
                                        const FrameContext& context) {
    const std::string& id = state.id_of(loop);
    auto parameters = resolve_in(state, loop, context);
    if (!parameters) {
        record_node_error(state, id, std::move(parameters.error().message));
        return std::nullopt;
    }
    const std::string_view text = parameter_text(*parameters, "n", "10");
    auto count = parse_loop_count(text);
    if (!count) {
        record_node_error(state, id,
                          "Looper '" + id +
                              "': parameter 'n' must be a non-negative integer (was '" +
                              std::string(text) + "').");
    }
    return count;
}

// Takes the oldest value of the queue, whatever its context.
std::optional<InputItem> take_oldest(ExecutionState& state, NodeIndex node, std::string_view port) {
    InputQueue* queue = state.nodes[node].queue(port);
    if (!queue || queue->empty()) return std::nullopt;
    return queue->take_front();
}

}  // namespace

// Clears what one iteration left behind, so that its outputs, inputs and claims do not linger once
// the loop moves on. Other iterations and frames are not touched.
void reset_frame(ExecutionState& state, std::string_view loop_node_id, std::string_view frame_id,
                 std::uint64_t iteration) {
    const auto in_frame = [&](const FrameContext& context) {
        return context.belongs_to(loop_node_id, frame_id, iteration);
    };
    // If a node of this iteration is still running or waiting on a timer, nothing is cleared,
    // because that work still relies on the state.
    for (const auto& pair : state.running)
        if (in_frame(pair.context)) return;
    for (const auto& pair : state.timers)
        if (in_frame(pair.context)) return;

    std::erase_if(state.retained_outputs,
                  [&](const auto& entry) { return in_frame(entry.first.context); });
    state.input_states.erase_framed_if(in_frame);
    std::erase_if(state.closed_outputs, [&](const auto& key) { return in_frame(key.context); });
    state.claimed.erase_framed_if(in_frame);
    for (auto& entry : state.nodes) {
        Activations& activations = entry.activations;
        if (std::none_of(activations.contexts.begin(), activations.contexts.end(), in_frame))
            continue;
        std::vector<FrameContext> kept;
        kept.reserve(activations.contexts.size());
        for (auto& context : activations.contexts)
            if (!in_frame(context)) kept.push_back(std::move(context));
        // Claimed pairs are dropped again as the scheduler meets them.
        activations = Activations{};
        // Rebuilt through add rather than by erasing from contexts, so whatever else Activations
        // tracks matches the contexts that remain.
        for (const auto& context : kept) activations.add(context);
    }
}

bool drive_loops(ExecutionState& state) {
    bool progress = false;
    for (const NodeIndex loop : state.loop_nodes) {
        const std::string id = state.id_of(loop);
        // The order counts: a break is handled before feedback that is already queued, so the
        // frame is closed first and feedback for it is then dropped. Each port gives up at most
        // one value per call.
        for (const std::string_view port : {"break", "feedback", "in"}) {
            auto item = take_oldest(state, loop, port);
            if (!item) continue;
            // Counted before the comparison, so step_cap steps are allowed and the next one fails.
            // Values that are dropped later count as well.
            if (++state.step_counter > state.options.step_cap) {
                record_node_error(
                    state, id,
                    "Step cap (" + std::to_string(state.options.step_cap) + ") exceeded.");
                return true;
            }
            const FrameContext outer = item->context.view_of(id);
            std::string frame_id;
            std::uint64_t iteration = 0;
            std::optional<std::uint64_t> count;
            if (port == "in") {
                // Each "in" value opens a new frame at iteration 0. The counter is shared by all
                // loopers of the run, so two open frames do not get the same id.
                frame_id = "L" + std::to_string(++state.frame_counter);
                count = read_count(state, loop, outer);
                if (!count) return true;
            } else {
                // Feedback and break must carry this looper's frame. Without it there is no
                // telling which pass they belong to, so it is an error and not a dropped value.
                const auto entry = item->context.frames.find(id);
                if (entry == item->context.frames.end()) {
                    record_node_error(state, id,
                                      "Looper '" + id + "' received '" + std::string(port) +
                                          "' without loop frame.");
                    return true;
                }
                frame_id = entry->second.frame_id;
                const auto frame = state.frames.find({id, frame_id});
                if (frame == state.frames.end()) {
                    progress = true;  // the frame has ended: the value is dropped
                    continue;
                }
                // Read before the reset, so a failing count leaves the iteration's state in place.
                count = read_count(state, loop, outer);
                if (!count) return true;
                const std::uint64_t current = frame->second;
                iteration = current + 1;
                reset_frame(state, id, frame_id, current);
            }
            progress = true;
            // With n = 3 the iterations 0, 1 and 2 go to "loop"; feedback from 2 makes it 3, which
            // ends the loop. With n = 0 the first value goes straight to "done", and erasing a
            // frame that was never stored does nothing.
            if (iteration >= *count || port == "break") {
                state.frames.erase({id, frame_id});
                deliver_output(state, loop, "done", *item, outer, false);
                continue;
            }
            state.frames.insert_or_assign({id, frame_id}, iteration);
            // Shown from 1: iteration 0 of 3 reads "1/3".
            if (state.options.progress_events)
                emit(state, events::NodeProgress{
                                id, std::to_string(iteration + 1) + "/" + std::to_string(*count)});
            // The new iteration number in the context keeps this pass apart from the previous one,
            // whereas "done" is sent in the outer context.
            deliver_output(state, loop, "loop", *item, outer.with_frame(id, frame_id, iteration),
                           false);
        }
    }
    return progress;
}

// Starts at most one timer per call. A node that acted stays in delay_dirty, since further
// contexts may be ready, and it leaves the set only after a look that found nothing to do.
bool drive_delays(ExecutionState& state, RunServices& services) {
    for (auto it = state.delay_dirty.begin(); it != state.delay_dirty.end();) {
        const NodeIndex node = state.delay_nodes[*it];
        const std::string& id = state.id_of(node);
        bool acted = false;
        for_each_open(state, node, [&](const FrameContext& context) {
            PairKey key{node, context};
            // Skips a pair whose timer is already pending, so one context does not get two timers
            // at once.
            if (state.timers.contains(key) || !is_ready(state, node, context)) return true;
            auto parameters = resolve_in(state, node, context);
            if (!parameters) {
                record_node_error(state, id,
                                  "Delay '" + id + "': could not resolve duration \u2014 " +
                                      parameters.error().message);
                acted = true;
                return false;
            }
            const std::string_view text = parameter_text(*parameters, "duration", "");
            // There is no default: a missing duration arrives as "" and is reported as invalid.
            const auto duration = parse_delay_duration(text);
            if (!duration) {
                record_node_error(
                    state, id, "Delay '" + id + "': invalid duration '" + std::string(text) + "'.");
                acted = true;
                return false;
            }
            // Taken only after the duration has proved valid, so a bad duration does not use up
            // the queued value.
            auto item = take_queued_input(state, node, "in", context);
            if (!item) return true;
            // Recorded before the timer starts, so drive_delays and reset_frame see the pair as
            // pending. key is moved from here, which is why context is passed on below.
            state.timers.insert(std::move(key));
            emit(state, events::NodeStarted{id});
            const std::uint32_t run_number = ++state.nodes[node].run_number;
            if (state.options.run_events) emit(state, events::NodeRunStarted{id, run_number, 1});
            services.start_timer(DelayStart{id, std::move(*item), context,
                                            std::chrono::steady_clock::now(), *duration,
                                            run_number});
            acted = true;
            return false;
        });
        if (acted) return true;
        it = state.delay_dirty.erase(it);
    }
    return false;
}

}  // namespace detail
}  // namespace brelk::flow::executor
