#pragma once

// Coded findings about a read flow: capacities, templates, cycles through connections and
// template references, scopes, and the contract of a flow with an entry and a result.
//
//     for (const auto& d : validation::validate_flow(doc)) show(d.code, d.message);

#include <optional>
#include <string>
#include <vector>

#include "brelk/flow_engine/document.hpp"

namespace brelk::flow {

struct FlowDiagnostic {
    enum class Severity { error, warning };

    std::string code;  // "BRELK001" ...
    std::string message;
    std::optional<std::string> nodeId;
    std::optional<std::string> port;
    Severity severity = Severity::error;

    friend bool operator==(const FlowDiagnostic&, const FlowDiagnostic&) = default;
};

}  // namespace brelk::flow

namespace brelk::flow::validation {

// Every finding, sorted by node id, port, code and message (absent ids first). Empty
// when the flow is valid.
std::vector<FlowDiagnostic> validate_flow(const FlowDocument& document);

}  // namespace brelk::flow::validation
