#pragma once

// The desktop's reader of the YAML form of .brelkflow files: one document of a strict
// subset of YAML (no anchors, aliases, tags or second document; at most 32 levels; at
// most 8 MiB) read into the record tree with the shapes checked field by field.
//
//     auto dto = YamlFlowReader::Read(text);   // none when the text holds no document
//     if (!dto) show(dto.error().Message());  // "Flow format error: 'nodes' must be a sequence."

#include <expected>
#include <optional>
#include <string_view>

#include "brelk/core/flow_dto.hpp"
#include "brelk/core/flow_errors.hpp"

namespace brelk::core {

namespace YamlFlowReader {

inline constexpr std::size_t kMaxBytes = 8'388'608;

std::expected<std::optional<FlowDto>, FlowFormatException> Read(std::string_view text);

}  // namespace YamlFlowReader

}  // namespace brelk::core
