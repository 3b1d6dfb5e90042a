#pragma once

// The JSON form of a .brelkflow file: the same record tree and keys as the YAML form, as
// one object, indented by two spaces, LF line ends and a final LF.
//
//     auto dto = JsonFlowCodec::Read(text);   // none for the literal null
//     auto text = JsonFlowCodec::Write(dto);  // {\n  "schemaVersion": "0.1",\n ...}\n

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/core/flow_dto.hpp"
#include "brelk/core/flow_errors.hpp"

namespace brelk::core::JsonFlowCodec {

// Strict JSON (no comments, no trailing commas, nothing after the object); keys matched
// exactly, unknown keys ignored. Any problem is "malformed JSON: " and what was wrong; a
// null in the node or connection list is "each node must be a mapping." (or connection).
std::expected<std::optional<FlowDto>, FlowFormatException> Read(std::string_view text);

// Absent values are left out (a none inside a map is written as null). A coordinate that is
// not finite is refused, as in the YAML form.
std::expected<std::string, FlowFormatException> Write(const FlowDto& dto);

}  // namespace brelk::core::JsonFlowCodec
