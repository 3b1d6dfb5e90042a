#pragma once

// The two text forms of a flow read into a FlowDto.

#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/dto.hpp"

namespace brelk::flow::dto_readers {

// A YAML text mapped onto the records: "malformed YAML: …" or "document is empty." for a
// text that cannot be read, else the first refusal of the records' shape.
Result<FlowDto> from_yaml(std::string_view text);

// A JSON text holding one object: "malformed JSON: <what> at line L column C" on failure.
Result<FlowDto> from_json(std::string_view text);

}  // namespace brelk::flow::dto_readers
