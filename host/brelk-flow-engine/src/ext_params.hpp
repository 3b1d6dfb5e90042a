#pragma once

// Parameter readers shared by the outside-reaching node kinds.

#include <cstdint>
#include <string>
#include <string_view>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/node_outcome.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/flow_engine/procs.hpp"

namespace brelk::flow::nodes_ext::detail {

// Bytes kept of each output stream of a child.
inline constexpr std::uint64_t kCaptureLimit = 10'485'760;

// The parameter's text as written, or `fallback` when it is missing.
inline std::string param_or(const NodeInvocation& invocation, std::string_view name,
                            std::string_view fallback = "") {
    return std::string(nodes::param(invocation, name).value_or(fallback));
}

// The parameter's text trimmed, or `fallback` when it is missing.
inline std::string trimmed_param(const NodeInvocation& invocation, std::string_view name,
                                 std::string_view fallback = "") {
    return std::string(common::text::trim(nodes::param(invocation, name).value_or(fallback)));
}

// The time limit and exit-code rule of a node that runs one program.
struct RunSettings {
    std::uint32_t timeout_seconds = 0;
    bool fail_on_nonzero = true;

    std::uint64_t timeout_ms() const { return std::uint64_t{timeout_seconds} * 1'000; }
};

// `timeoutSeconds` (default "0"), then `failOnNonZeroExit` (default "true").
inline Result<RunSettings> read_run_settings(const NodeInvocation& invocation) {
    const auto timeout = procs::read_timeout_seconds(param_or(invocation, "timeoutSeconds", "0"));
    if (!timeout) return std::unexpected(timeout.error());
    const auto fail_on_nonzero =
        procs::read_flag(param_or(invocation, "failOnNonZeroExit", "true"), "failOnNonZeroExit");
    if (!fail_on_nonzero) return std::unexpected(fail_on_nonzero.error());
    return RunSettings{.timeout_seconds = *timeout, .fail_on_nonzero = *fail_on_nonzero};
}

// A failed outcome from an error value.
inline NodeOutcome failed(const Error& error) { return NodeOutcome::failed(error.message); }

}  // namespace brelk::flow::nodes_ext::detail

namespace brelk::flow::nodes_ext {

// Names every outside-reaching node file uses.
namespace asio = boost::asio;
namespace text = common::text;
using detail::param_or;
using detail::trimmed_param;
using procs::kErrorTail;

}  // namespace brelk::flow::nodes_ext
