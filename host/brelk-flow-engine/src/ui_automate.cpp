#include "brelk/flow_engine/ui_automate.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/node_values.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/uia_core/automation.hpp"
#include "brelk/uia_core/parser.hpp"

namespace brelk::flow::ui_automate {
namespace {

using nlohmann::json;

template <class T>
std::optional<T> read_integer(std::string_view text) {
    text = common::text::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An unsigned 32-bit parameter of at least `minimum` and at most `maximum`; a missing one
// reads as `fallback`.
std::optional<std::uint32_t> parameter(
    const NodeRun& run, std::string_view name, std::string_view fallback, std::uint32_t minimum,
    std::uint32_t maximum = std::numeric_limits<std::uint32_t>::max()) {
    const auto found = run.parameters.find(name);
    const bool missing = found == run.parameters.end() || !found->second;
    const auto value =
        read_integer<std::uint32_t>(missing ? fallback : std::string_view(*found->second));
    if (!value || *value < minimum || *value > maximum) return std::nullopt;
    return value;
}

// A pid above 0: a JSON integer up to 2,147,483,647 or a text holding an unsigned 32-bit one.
std::optional<std::uint32_t> target_pid(const nodes::InputMap& inputs) {
    const auto found = inputs.find("in");
    if (found == inputs.end()) return std::nullopt;
    const json& value = found->second;
    if (value.is_number_integer()) {
        const auto pid = value.is_number_unsigned()
                             ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                   value.get<std::uint64_t>(), std::uint64_t{1} << 40))
                             : value.get<std::int64_t>();
        if (pid >= 1 && pid <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::uint32_t>(pid);
        return std::nullopt;
    }
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        const auto trimmed = common::text::trim(text);
        if (!trimmed.empty() && trimmed.front() >= '0' && trimmed.front() <= '9') {
            const auto pid = read_integer<std::uint32_t>(trimmed);
            if (pid && *pid > 0) return pid;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string stderr_excerpt(std::string_view text) {
    text = common::text::trim(text);
    constexpr std::size_t limit = 400;
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

NodeOutcome outcome_of(const ProcessOutcome& done, std::string_view program,
                       std::uint32_t timeout_ms) {
    if (!done)
        return NodeOutcome::failed("UI automation plugin failed to start: " + std::string(program));
    const ProcessResult& result = *done;
    if (result.timed_out)
        return NodeOutcome::failed("UI automation plugin timed out after " +
                                   std::to_string(timeout_ms) + "ms");
    std::optional<uia::AutomationResponse> reply;
    if (!common::text::is_blank(result.stdout_text)) {
        if (auto read = uia::read_response(common::text::trim(result.stdout_text)))
            reply = std::move(*read);
    }
    if (!reply)
        return NodeOutcome::failed("UI automation plugin returned no valid response (exit " +
                                   std::to_string(result.exit_code) +
                                   "): " + stderr_excerpt(result.stderr_text));
    if (reply->schemaVersion != uia::kSchemaVersion)
        return NodeOutcome::failed("UI automation plugin returned unsupported schemaVersion " +
                                   std::to_string(reply->schemaVersion) + " (expected " +
                                   std::to_string(uia::kSchemaVersion) + ")");
    if (reply->status != 0) return NodeOutcome::failed(reply->error.value_or("automation failed"));
    PortValues outputs;
    outputs["out"] = reply->summary.value_or("ok");
    outputs["value"] = reply->values ? json(common::json::dump(*reply->values)) : json(nullptr);
    return procs::outcome_with_outputs(std::move(outputs));
}

boost::asio::awaitable<NodeOutcome> run_node(NodeRun run, const FlowRuntimeContext& context,
                                             common::CancellationToken stop) {
    uia::AutomationRequest request;
    request.script = nodes::take_text_input(run.inputs, run.parameters, "script").value_or("");
    if (common::text::is_blank(request.script))
        co_return NodeOutcome::failed(
            "script is required (set the script parameter or wire the script input)");

    auto parsed = uia::parser::parse_script(request.script);
    if (!parsed.errors.empty())
        co_return NodeOutcome::failed("invalid automation script: " +
                                      uia::parser::format_errors(parsed.errors));
    request.vars = std::move(parsed.variables);

    if (const auto vars = run.inputs.find("vars");
        vars != run.inputs.end() && !vars->second.is_null()) {
        json object = vars->second;
        if (object.is_string()) {
            object = json::parse(vars->second.get<std::string>(), nullptr, false);
            if (object.is_discarded())
                co_return NodeOutcome::failed("vars input is not valid JSON");
        }
        if (!object.is_object()) co_return NodeOutcome::failed("vars input must be a JSON object");
        for (const auto& [name, value] : object.items())
            request.vars[name] = procs::param_text(value);
    }

    const auto timeout_seconds = parameter(run, "timeoutSeconds", "30", 1);
    if (!timeout_seconds)
        co_return NodeOutcome::failed("timeoutSeconds must be a positive integer (seconds)");
    const auto element_seconds = parameter(run, "elementTimeoutSeconds", "10", 1);
    if (!element_seconds)
        co_return NodeOutcome::failed("elementTimeoutSeconds must be a positive integer (seconds)");
    const auto inter_key_delay =
        parameter(run, "interKeyDelayMs", "0", 0, std::numeric_limits<std::int32_t>::max());
    if (!inter_key_delay)
        co_return NodeOutcome::failed("interKeyDelayMs must be a non-negative integer");
    request.timeoutMs = uia::saturated_millis(*timeout_seconds);
    request.elementTimeoutMs = uia::saturated_millis(*element_seconds);
    request.interKeyDelayMs = *inter_key_delay;
    request.targetPid = target_pid(run.inputs);

    const auto plugin = uia::find_plugin();
    if (!plugin)
        co_return NodeOutcome::failed(
            "UI automation plugin not found \u2014 set BRELK_UIAUTOMATION_PLUGIN");

    ProcessSpec spec;
    spec.program = plugin->string();
    spec.stdin_text = uia::write_request(request);
    spec.timeout_ms = (request.timeoutMs < 1 ? 0 : request.timeoutMs) + kGraceMs;
    spec.capture_limit = kCaptureLimit;
    spec.strip_credentials = true;
    spec.settings = context.process_settings;
    const ProcessOutcome done = co_await runtime::run_process(std::move(spec), stop);
    co_return outcome_of(done, plugin->string(), request.timeoutMs);
}

}  // namespace brelk::flow::ui_automate
