#pragma once

// A fast way through the regular YAML that programs write, without the general parser.
//
// quick_events gives the events Reader would give for a text that keeps to a narrow form,
// and nothing for any other text, which the caller then reads with Reader (Reader gives
// every error). The form: line feeds and printable characters of the Basic Multilingual
// Plane (non-ASCII ones within scalars and comments); no tab, directive, document marker,
// anchor, tag, alias or complex key; one document whose root is a block mapping starting
// in column 1; block mappings with plain keys, one entry a line, a value on the key's line
// (a literal block scalar "|" or "|-" goes on below it) or a nested block on the lines
// below; block sequences with one entry a line (a compact mapping may start on the entry's
// line); flow mappings and sequences closed on the line they open; plain scalars without
// ':', ',', '#', brackets or braces; quoted scalars on one line with no escapes but the
// simplest; comments on lines of their own or after a value. No blank ends a line.
// Nesting is kept well below max_depth.
//
// Scalar values point into `text` or into the result's own texts. Start marks are Reader's for
// scalars and collection starts; other events carry the mark of the text's start.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/yaml_events/events.hpp"

namespace brelk::yaml {

struct QuickEvents {
    std::vector<Event> events;
    // The values that are not a piece of the text (block scalars), where they stay put.
    std::deque<std::string> texts;
};

std::optional<QuickEvents> quick_events(std::string_view text);

}  // namespace brelk::yaml
