// input.value, flow.result, text.concat, text.format and json.text.

#include <cstdint>
#include <limits>
#include <utility>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/node_values.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/flow_engine/templates.hpp"
#include "brelk/flow_engine/web.hpp"
#include "node_kinds.hpp"

namespace brelk::flow::nodes {
namespace {

using nlohmann::json;
namespace text = common::text;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number k of a "{in<k>}" placeholder starting at `at`, and the placeholder's length;
// nothing when no placeholder starts there. `k` is empty when the digits do not fit.
struct Placeholder {
    // Stays engaged for a number that fits, including 0; run_text_format does the range check
    // against its input count.
    std::optional<std::uint64_t> k;
    std::size_t length = 0;
};

// Scans forward from `at` without changing the text, so the caller can carry on behind the match
// or treat the brace as plain text.
std::optional<Placeholder> placeholder_at(std::string_view text, std::size_t at) {
    constexpr std::string_view open = "{in";
    if (text.substr(at, open.size()) != open) return std::nullopt;
    std::size_t end = at + open.size();
    // Begins at 0 so that digits can accumulate. Once an overflow resets it, it stays empty while
    // the loop still consumes the remaining digits, so the length covers the whole placeholder.
    std::optional<std::uint64_t> k = 0;
    while (end < text.size() && is_digit(text[end])) {
        const auto digit = static_cast<std::uint64_t>(text[end] - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently: k * 10 +
        // digit fits exactly when k <= (max - digit) / 10.
        if (k && *k > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) k.reset();
        if (k) k = *k * 10 + digit;
        ++end;
    }
    // At least one digit and a closing brace are required, so "{in}", "{in12" and "{in1x}" stay
    // plain text. "{in12}" yields k = 12 and length 6.
    if (end == at + open.size() || end >= text.size() || text[end] != '}') return std::nullopt;
    return Placeholder{k, end + 1 - at};
}

}  // namespace

NodeOutcome run_input_value(const NodeInvocation& invocation) {
    return NodeOutcome::with_text("value", std::string(param(invocation, "value").value_or("")));
}

NodeOutcome run_flow_result(const NodeInvocation& invocation) {
    auto names = flow_result_inputs(invocation.parameters);
    // Narrows the names to the first input, in declared order, for which input_value returns a
    // pointer. The JSON behind the pointer is not looked at.
    if (param(invocation, "policy") == "any") {
        std::vector<std::string> first;
        for (auto& name : names) {
            if (input_value(invocation, name) != nullptr) {
                // Moving out of `names` is harmless here, because the loop ends at once and
                // `names` is replaced below.
                first.push_back(std::move(name));
                break;
            }
        }
        if (first.empty()) return NodeOutcome::failed("no result branch produced a value");
        names = std::move(first);
    }
    // An input without a value becomes JSON null, so its key or array position is kept in the
    // result.
    const auto value_of = [&](const std::string& name) {
        const auto* value = input_value(invocation, name);
        return value == nullptr ? json(nullptr) : *value;
    };
    const auto shape = param(invocation, "shape");
    json result;
    // A missing shape means object, and a value other than "object" selects the array. The "any"
    // policy keeps the wrapping too: one key or one element.
    if (!shape || *shape == "object") {
        result = json::object();
        for (const auto& name : names) result[name] = value_of(name);
    } else {
        result = json::array();
        for (const auto& name : names) result.push_back(value_of(name));
    }
    return NodeOutcome::with_output("result", std::move(result));
}

NodeOutcome run_text_concat(const NodeInvocation& invocation) {
    return NodeOutcome::with_text("result",
                                  input_text(invocation, "a") +
                                      std::string(param(invocation, "separator").value_or("")) +
                                      input_text(invocation, "b"));
}

NodeOutcome run_text_format(const NodeInvocation& invocation) {
    const std::string_view pattern = param(invocation, "template").value_or("");
    const auto count = input_count(invocation.parameters, 2, 2);
    // Unless optionalInputs is "true" in some letter case, the placeholder parameter is ignored
    // and a missing input is replaced by nothing.
    const bool optional_inputs =
        text::iequals_ascii(param(invocation, "optionalInputs").value_or(""), "true");
    const std::string_view fill =
        optional_inputs ? param(invocation, "placeholder").value_or("") : "";

    std::string result;
    // End of the pattern text already handled. What lies between `copied` and `at` is still
    // pending and is written at the next placeholder or after the loop.
    std::size_t copied = 0;
    for (std::size_t at = pattern.find('{'); at != std::string_view::npos;
         at = pattern.find('{', at)) {
        const auto found = placeholder_at(pattern, at);
        if (!found) {
            // Steps over this one brace, or find would return it forever. In "{{in1}" the second
            // brace is then found as a placeholder.
            ++at;
            continue;
        }
        result.append(pattern.substr(copied, at - copied));
        const std::string_view match = pattern.substr(at, found->length);
        at += found->length;
        copied = at;
        // Numbers outside 1..count stay as written: with a count of 2, "{in0}" and "{in3}" appear
        // unchanged. The empty test must come first, as the others dereference k.
        if (!found->k || *found->k == 0 || *found->k > count) {
            result.append(match);
            continue;
        }
        // The name is rebuilt from the number, so "{in01}" reads in1. The inserted value is not
        // searched for placeholders, since the loop scans just the pattern.
        const auto* value = input_value(invocation, "in" + std::to_string(*found->k));
        if (value == nullptr || value->is_null()) {
            result.append(fill);
        } else {
            result.append(templates::value_to_text(*value));
        }
    }
    result.append(pattern.substr(copied));
    return NodeOutcome::with_text("result", std::move(result));
}

NodeOutcome run_json_text(const NodeInvocation& invocation) {
    const auto* in = input_value(invocation, "in");
    // A string input is taken as JSON source text, while other values are serialised first, so
    // both go through the same parse below.
    const std::string source = in == nullptr     ? "null"
                               : in->is_string() ? in->get<std::string>()
                                                 : common::json::dump(*in);
    const std::string_view render = text::trim(param(invocation, "render").value_or("unwrap"));
    const std::string mode = text::ascii_lower(render);
    if (mode != "unwrap" && mode != "compact" && mode != "pretty") {
        return NodeOutcome::failed("render must be one of unwrap, compact, pretty, got '" +
                                   std::string(render) + "'");
    }
    const std::string_view pointer = param(invocation, "extractPointer").value_or("");
    auto parsed = common::json::parse(text::trim(source));
    // This combination accepts input that is not JSON and passes the source on untrimmed; the
    // other paths need a parsed value.
    if (pointer.empty() && mode == "unwrap") {
        return NodeOutcome::with_text("result",
                                      parsed ? templates::value_to_text(*parsed) : source);
    }
    if (!parsed) return NodeOutcome::failed("input is not valid JSON");
    // Points into `parsed`, also after the pointer has been resolved, so `parsed` must live until
    // the text has been produced.
    const json* selected = &*parsed;
    if (!pointer.empty()) {
        // Has to run before resolve_pointer, which drops the first character without looking at
        // it.
        if (auto valid = web::check_pointer(pointer); !valid)
            return NodeOutcome::failed(valid.error().message);
        auto found = web::resolve_pointer(*parsed, pointer);
        if (!found) {
            return NodeOutcome::failed("extractPointer '" + std::string(pointer) +
                                       "' did not match the input (failed at '" + found.error() +
                                       "')");
        }
        selected = *found;
    }
    if (mode == "pretty")
        return NodeOutcome::with_text("result", common::json::dump_pretty(*selected, 2));
    if (mode == "compact") return NodeOutcome::with_text("result", common::json::dump(*selected));
    return NodeOutcome::with_text("result", templates::value_to_text(*selected));
}

}  // namespace brelk::flow::nodes
