/*
 * Writes a request as JSON text and turns a reply's JSON text into a checked record. Reading goes
 * through small field readers that each return either a value or a parse error, and the first
 * error ends the reading, so a caller gets a whole reply or none of it. Repeated keys are caught
 * while the text is being parsed, because the finished JSON value no longer shows them. The
 * remaining functions convert a timeout and look up the program's path.
 */
#include "brelk/uia_core/automation.hpp"

#include <cstdlib>
#include <limits>
#include <set>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"

namespace brelk::uia {
namespace {

using nlohmann::json;

std::unexpected<Error> invalid(std::string message) {
    return std::unexpected(Error::parse(std::move(message)));
}

// The result has two layers: the outer one fails on a wrong type, the inner one is empty when the
// key is absent or null. Callers must test both when a field is required.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return invalid(std::string(key) + " must be a string");
    return found->get<std::string>();
}

Result<std::optional<std::uint32_t>> optional_u32(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    // The JSON library stores a non-negative integer as unsigned and a negative one as signed, so
    // each is compared in its own type. 4294967295 passes, while 4294967296, -1 and 5.0 (a float)
    // are refused.
    if (!found->is_number_integer() ||
        (found->is_number_unsigned()
             ? found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
             : found->get<std::int64_t>() < 0 ||
                   found->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()))
        return invalid(std::string(key) + " must be an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

Result<AutomationStepTrace> read_trace(const json& item) {
    if (!item.is_object()) return invalid("steps entries must be objects");
    AutomationStepTrace trace;
    auto line = optional_u32(item, "line");
    if (!line) return std::unexpected(line.error());
    // The outer layer was tested just before; this tests the inner one, which makes the line
    // number mandatory.
    if (!*line) return invalid("step line is required");
    trace.line = **line;
    auto verb = optional_text(item, "verb");
    if (!verb) return std::unexpected(verb.error());
    if (!*verb) return invalid("step verb is required");
    trace.verb = std::move(**verb);
    const auto ok = item.find("ok");
    if (ok == item.end() || !ok->is_boolean()) return invalid("step ok must be a boolean");
    trace.ok = ok->get<bool>();
    auto detail = optional_text(item, "detail");
    if (!detail) return std::unexpected(detail.error());
    trace.detail = std::move(*detail);
    return trace;
}

}  // namespace

std::string write_request(const AutomationRequest& request) {
    // The ordered variant keeps insertion order, so the order of these assignments is the order of
    // the keys in the text.
    nlohmann::ordered_json out;
    out["script"] = request.script;
    if (request.targetPid) out["targetPid"] = *request.targetPid;
    out["timeoutMs"] = request.timeoutMs;
    out["interKeyDelayMs"] = request.interKeyDelayMs;
    out["elementTimeoutMs"] = request.elementTimeoutMs;
    // Set before the loop so that a request without variables still carries an empty object.
    out["vars"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : request.vars) out["vars"][name] = value;
    out["schemaVersion"] = request.schemaVersion;
    return common::json::dump(out);
}

Result<AutomationResponse> read_response(std::string_view text) {
    // Keys seen in each open object, to refuse a repeated one.
    std::vector<std::set<std::string>> open;
    // The callback can only keep or drop a value, so a repeat is noted here and reported after the
    // parse.
    bool repeated = false;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        // Each object gets its own set, so {"a":{"a":1}} is accepted and {"a":1,"a":2} is flagged.
        if (event == json::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == json::parse_event_t::key && !open.empty()) {
            if (!open.back().insert(parsed.get<std::string>()).second) repeated = true;
        }
        return true;
    };
    // The final false turns exceptions off; a syntax error yields a discarded value instead, which
    // has to be tested before anything else is read.
    const json reply = json::parse(text.begin(), text.end(), watch, false);
    if (reply.is_discarded()) return invalid("reply is not JSON");
    if (repeated) return invalid("reply repeats a key");
    if (!reply.is_object()) return invalid("reply is not a JSON object");

    AutomationResponse response;
    const auto status = reply.find("status");
    if (status == reply.end() || !status->is_number_integer()) return invalid("status is required");
    // Only 0 and 1 pass; 2 is refused with its value in the message.
    if (status->is_number_unsigned()
            ? status->get<std::uint64_t>() > 1
            : (status->get<std::int64_t>() < 0 || status->get<std::int64_t>() > 1))
        return invalid("invalid AutomationStatus value " + status->dump());
    response.status = status->get<std::int32_t>();

    auto summary = optional_text(reply, "summary");
    if (!summary) return std::unexpected(summary.error());
    response.summary = std::move(*summary);
    auto error = optional_text(reply, "error");
    if (!error) return std::unexpected(error.error());
    response.error = std::move(*error);
    auto failed_line = optional_u32(reply, "failedLine");
    if (!failed_line) return std::unexpected(failed_line.error());
    response.failedLine = *failed_line;
    if (const auto steps = reply.find("steps"); steps != reply.end() && !steps->is_null()) {
        if (!steps->is_array()) return invalid("steps must be a list");
        for (const auto& item : *steps) {
            // One bad entry refuses the whole reply.
            auto trace = read_trace(item);
            if (!trace) return std::unexpected(trace.error());
            response.steps.push_back(std::move(*trace));
        }
    }
    if (const auto values = reply.find("values"); values != reply.end() && !values->is_null()) {
        if (!values->is_object()) return invalid("values must be an object");
        response.values = *values;
    }
    auto version = optional_u32(reply, "schemaVersion");
    if (!version) return std::unexpected(version.error());
    response.schemaVersion = version->value_or(0);
    return response;
}

std::uint32_t saturated_millis(std::uint32_t seconds) {
    // Widened before multiplying: in 32 bits 4294968 seconds would wrap to 704. 2147483 seconds
    // gives 2147483000, and 2147484 is capped.
    const std::uint64_t millis = std::uint64_t{seconds} * 1000;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(millis, std::numeric_limits<std::int32_t>::max()));
}

std::optional<std::filesystem::path> find_plugin() {
    const char* named = std::getenv("BRELK_UIAUTOMATION_PLUGIN");
    if (!named || common::text::is_blank(named)) return std::nullopt;
    const std::filesystem::path path(named);
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing; a directory is
    // refused too.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

}  // namespace brelk::uia
