#pragma once

// Fast path for the common streamed Chat Completions chunk: a strict, validating scanner that
// extracts the few members the stream reader needs without building a JSON tree. Anything it
// does not handle itself (errors, usage, tool calls, reasoning entries, invalid JSON) makes it
// give up, and the caller parses the chunk with the full JSON parser instead.

#include <optional>
#include <string>
#include <string_view>

namespace brelk::providers::chat_completions::detail {

// A text member: a view into the payload, or into its own decoded copy when it had escapes.
struct FastText {
    std::optional<std::string_view> view;
    std::string decoded;

    FastText() = default;
    FastText(const FastText&) = delete;
    FastText& operator=(const FastText&) = delete;
};

struct FastChunk {
    FastText model;
    bool has_choice = false;
    FastText finish_reason;
    bool has_delta = false;
    FastText role;
    FastText content;
    FastText refusal;
    FastText reasoning;
    FastText reasoning_content;
};

// False when the chunk needs the full parser.
bool scan_chunk(std::string_view payload, FastChunk& out);

}  // namespace brelk::providers::chat_completions::detail
