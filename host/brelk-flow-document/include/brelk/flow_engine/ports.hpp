#pragma once

// The ordered input and output ports of a node, computed from its type and merged
// parameters; never stored in flow files.
//
//     auto ins = nodes::default_input_ports("text.format", params);   // in1 .. inN
//     auto outs = nodes::default_output_ports("flow.input", params);  // one per artifact

#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/port.hpp"

namespace brelk::flow::nodes {

// Fails only for an unknown type ("unknown node type '<typeId>'."); malformed counts and
// declarations fall back or are skipped.
Result<std::vector<PortDescriptor>> default_input_ports(std::string_view typeId,
                                                        const ParameterMap& parameters);
Result<std::vector<PortDescriptor>> default_output_ports(std::string_view typeId,
                                                         const ParameterMap& parameters);

// Whether a type's ports are read from its parameters (a count or declaration lines); the
// ports of every other type are the same whatever its parameters hold.
bool ports_follow_parameters(std::string_view typeId);

}  // namespace brelk::flow::nodes
