#pragma once

// Parsing of request lines, with long base64 strings under "data" or "blob" decoded
// straight into private temporary files and replaced by short placeholders.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/acp/rpc_wire.hpp"
#include "brelk/platform/temp_file.hpp"

namespace brelk::acp::staged_attachment {

using Json = rpc_wire::Json;
using rpc_wire::RpcError;

// Strings longer than this (in bytes) under "data" or "blob" are staged.
inline constexpr std::size_t stage_threshold = 65536;
// The longest base64 text accepted: the base64 length of 8 MiB.
inline constexpr std::size_t max_base64_length = 11184812;
inline constexpr std::uint64_t max_decoded_bytes = 8388608;
// Nesting deeper than this is refused by both parsers.
inline constexpr std::size_t max_depth = 128;

// One decoded attachment in its temporary file (removed when the last holder lets go).
struct StagedFile {
    platform::TempFile file;
    std::uint64_t length = 0;
    std::string digest;  // SHA-256, 64 upper-case hexadecimal digits
};

using StagingOutcome = std::expected<std::shared_ptr<StagedFile>, RpcError>;
// Placeholder text to outcome.
using StagedTable = std::map<std::string, StagingOutcome>;

struct StagingContext {
    std::filesystem::path staging_dir;
    StagedTable table;
};

// "__brelk_staged_<n>__".
std::string placeholder(std::size_t n);

// Parses one JSON value (nesting up to 128, white space around it, nothing after it),
// staging long "data"/"blob" strings. Nothing on a syntax error.
std::optional<Json> parse_value(std::string_view text, StagingContext& context);
// The ordinary parser: the same grammar and limits, nothing staged.
std::optional<Json> parse_plain(std::string_view text);

// Decodes base64 text into a new temporary file and files the outcome; returns the placeholder.
std::string stage(StagingContext& context, std::string_view base64);

// Decodes base64 text in memory with the same rules (white space skipped, canonical
// padding); nothing when it is not valid base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace brelk::acp::staged_attachment
