#pragma once

// The YAML text of a .brelkflow file, written in one fixed layout: fixed key order, two
// spaces per level, LF line ends and a final LF. YamlScalar decides how each text stands:
// plain, double-quoted, or as a literal block.
//
//     auto text = YamlFlowWriter::Write(dto);   // "schemaVersion: \"0.1\"\nid: demo\n..."
//     YamlScalar::Classify("a\nb");             // ScalarForm::Block, header "|-"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/core/flow_dto.hpp"
#include "brelk/core/flow_errors.hpp"

namespace brelk::core {

enum class ScalarForm { Plain, DoubleQuoted, Block };

namespace YamlScalar {

ScalarForm Classify(std::string_view text);
// A letter or '_', then letters, digits, '_', '.' or '-', and not one of the words YAML
// reads as a boolean, null or number (y, yes, n, no, true, false, on, off, null, none,
// nan, inf, in any case).
bool IsPlainSafe(std::string_view text);
// Between '"', with \t \n \r \" \\ and \uXXXX for the characters that need an escape.
std::string Quote(std::string_view text);
// "|" when the text ends with a line feed, else "|-".
std::string_view BlockHeader(std::string_view text);
// The text without one final line feed, split at every line feed (empty lines kept).
std::vector<std::string_view> BlockLines(std::string_view text);
// Whether a text holding a line feed may be written as a literal block.
bool IsBlockEligible(std::string_view text);
// C0 and C1 controls, DEL, U+2028, U+2029 and U+FEFF; also U+FFFE and U+FFFF, which the
// reader refuses raw.
bool RequiresEscape(char32_t c);

}  // namespace YamlScalar

namespace YamlFlowWriter {

// Refuses a coordinate that is not finite and a text over 8 MiB. A variable or parameter
// name whose written form is longer than the 1,024 characters YAML allows before a colon
// is written as an explicit key ("? name" and ": value" on the next line).
std::expected<std::string, FlowFormatException> Write(const FlowDto& dto);

void Inline(std::string& out, std::string_view indent, std::string_view key,
            const std::optional<std::string>& value);
void Raw(std::string& out, std::string_view indent, std::string_view key, std::string_view text);
void Blockable(std::string& out, int level, std::string_view key,
               const std::optional<std::string>& value);
std::expected<std::string, FlowFormatException> Number(std::string_view nodeId, double value);

}  // namespace YamlFlowWriter

}  // namespace brelk::core
