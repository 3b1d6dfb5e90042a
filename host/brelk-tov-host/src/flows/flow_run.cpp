#include "brelk/tov_host/flows/flow_run.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::host::flows {

void FlowOutputStore::set(std::string node_id, std::string port, nlohmann::json value) {
    const std::lock_guard lock(mutex_);
    values_.insert_or_assign({std::move(node_id), std::move(port)}, std::move(value));
}

void FlowOutputStore::merge(Values values) {
    const std::lock_guard lock(mutex_);
    if (values_.empty()) {
        values_ = std::move(values);
        return;
    }
    // Both maps are in key order: each key is looked for just after the one before.
    auto hint = values_.begin();
    for (auto& [key, value] : values) {
        hint = std::next(values_.insert_or_assign(hint, key, std::move(value)));
    }
}

std::optional<nlohmann::json> FlowOutputStore::find(std::string_view node_id,
                                                    std::string_view port) const {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find({std::string(node_id), std::string(port)});
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::pair<std::string, nlohmann::json>> FlowOutputStore::outputs_of(
    std::string_view node_id) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (auto it = values_.lower_bound({std::string(node_id), std::string()});
         it != values_.end() && it->first.first == node_id; ++it) {
        out.emplace_back(it->first.second, it->second);
    }
    return out;
}

std::shared_ptr<const FlowOutputStore::Values> FlowOutputStore::snapshot() const {
    const std::lock_guard lock(mutex_);
    return std::make_shared<const Values>(values_);
}

bool FlowOutputStore::empty() const {
    const std::lock_guard lock(mutex_);
    return values_.empty();
}

FlowRun::FlowRun(FlowRunHeader header, std::shared_ptr<flow::executor::ExecutionControl> control,
                 flow::executor::RunStart start, std::shared_ptr<FlowOutputStore> output_store)
    : header_(std::move(header)),
      control_(control ? std::move(control) : flow::executor::ExecutionControl::create()),
      stop_(std::move(start.cancel)),
      started_at_(std::chrono::time_point_cast<std::chrono::nanoseconds>(start.started_at)) {
    if (output_store) state_.output_store = std::move(output_store);
}

FlowRun::FlowRun(std::string run_id, std::string project, std::string flow_path)
    : FlowRun(FlowRunHeader{.run_id = std::move(run_id),
                            .project = std::move(project),
                            .flow_path = std::move(flow_path)},
              nullptr, flow::executor::RunStart{.started_at = std::chrono::system_clock::now()}) {}

std::string FlowRun::state() const {
    return with_state([](const FlowRunState& s) { return s.state; });
}

void FlowRun::set_state(std::string state, std::optional<std::string> paused_node_id) {
    with_state([&](FlowRunState& s) {
        s.state = std::move(state);
        s.paused_node_id = std::move(paused_node_id);
    });
}

void FlowRun::set_finished(std::optional<tov::Attention> finished) {
    with_state([&](FlowRunState& s) { s.finished_attention = std::move(finished); });
}

std::optional<tov::Attention> FlowRun::attention() const { return flows::run_attention(*this); }

tov::codec::UtcTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool run_is_active(const FlowRun& run) {
    return run.with_state([](const FlowRunState& s) {
        return s.state == tov::run_state::running || s.state == tov::run_state::paused;
    });
}

namespace {

tov::FlowRunView view_of(const FlowRun& run, const FlowRunState& s,
                         std::vector<std::string> breakpoints,
                         std::optional<std::vector<tov::FlowNodeSnapshot>> nodes) {
    const FlowRunHeader& header = run.header();
    tov::FlowRunView view;
    view.run_id = header.run_id;
    view.project = header.project;
    view.flow_path = header.flow_path;
    view.flow_name = header.flow_name;
    view.trigger_source = header.trigger_source;
    view.trigger_id = header.trigger_id;
    view.triggered_by_session = header.triggered_by_session;
    view.started_at = run.started_at();
    view.breakpoints = std::move(breakpoints);
    view.state = s.state;
    view.finished_at = s.finished_at;
    if (s.elapsed_ms) view.elapsed_ms = static_cast<std::int64_t>(*s.elapsed_ms);
    view.error = s.error;
    view.failed_node_id = s.failed_node_id;
    view.paused_node_id = s.paused_node_id;
    view.paused_inputs = s.paused_inputs;
    view.has_result = s.has_result;
    view.result_json = s.result_json;
    view.output_revision = static_cast<std::int64_t>(s.output_revision);
    if (nodes) {
        view.nodes = std::move(*nodes);
    } else {
        view.nodes.reserve(s.node_states.size());
        for (const auto& [id, node] : s.node_states) view.nodes.push_back(node);
    }
    view.finished = s.finished_attention;
    const std::size_t buffered = s.storing_log
                                     ? s.storing_log->size()
                                     : s.log_lines.size() + (s.dropped_log_lines > 0 ? 1 : 0);
    view.log_count = static_cast<std::int32_t>(s.logs_saved ? s.saved_log_count : buffered);
    return view;
}

}  // namespace

tov::FlowRunView run_view(const FlowRun& run, std::vector<std::string> breakpoints) {
    return run.with_state([&](const FlowRunState& s) {
        return view_of(run, s, std::move(breakpoints), std::nullopt);
    });
}

tov::FlowRunView ended_run_view(FlowRun& run, std::vector<std::string> breakpoints) {
    return run.with_state([&](FlowRunState& s) {
        return view_of(run, s, std::move(breakpoints), std::exchange(s.final_nodes, std::nullopt));
    });
}

std::optional<tov::Attention> run_attention(const FlowRun& run, const FlowRunState& state) {
    if (state.state != tov::run_state::paused) return state.finished_attention;
    tov::Attention item;
    item.project = run.project();
    item.row = 0;
    item.reason = "flow_paused";
    item.flow_path = run.flow_path();
    item.node_id = state.paused_node_id;
    return item;
}

std::optional<tov::Attention> run_attention(const FlowRun& run) {
    return run.with_state([&](const FlowRunState& s) { return run_attention(run, s); });
}

bool json_value_is_empty(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return true;
        case nlohmann::json::value_t::string:
            return common::text::is_blank(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            for (const auto& element : value) {
                if (!json_value_is_empty(element)) return false;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace brelk::host::flows
