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

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/yaml_events/events.hpp"

namespace brelk::yaml {

// One event as it is kept: its value named by place, a piece of the text or one of the
// result's own texts; 20 bytes where an Event takes 48.
struct QuickEvent {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    // A scalar's value: a piece of the text (offset and length), or for an owned value its
    // index in `texts`. A sequence's start counts its entries in `length`.
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
    EventKind kind = EventKind::stream_start;
    bool plain = false;
    bool owned = false;
};

struct QuickEvents {
    std::string_view text;
    std::vector<QuickEvent> records;
    // The values that are not a piece of the text (block scalars), where they stay put.
    std::deque<std::string> texts;

    std::size_t size() const { return records.size(); }
    // The event at `index`, as Reader gives it.
    Event event(std::size_t index) const {
        const QuickEvent& record = records[index];
        Event event;
        event.kind = record.kind;
        event.start = Mark{record.line, record.column};
        event.plain = record.plain;
        if (record.kind == EventKind::scalar) {
            event.value = record.owned ? std::string_view(texts[record.begin])
                                       : text.substr(record.begin, record.length);
        }
        return event;
    }
    // The number of entries of the sequence whose start is the event at `index`.
    std::size_t entries(std::size_t index) const { return records[index].length; }
};

// The events of a text in the narrow form; nothing for any other text, or one of 4 GiB or more.
std::optional<QuickEvents> quick_events(std::string_view text);

}  // namespace brelk::yaml
