#pragma once

// Fixture rows of the card tests and the gallery: changed files and feed rows of any kind.
//
//     auto row = card_fixtures::row_of("tool", "make", 3, std::string("completed"));
//     row.changes = std::vector{card_fixtures::change("a.txt", 1, 0, {"+a"})};

#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_contracts/feed_row.hpp"

namespace brelk::desktop::card_fixtures {

inline tov::FileChange change(std::string path, int added, int removed,
                              std::vector<std::string> lines = {},
                              std::optional<std::int32_t> kind = tov::FileChangeKind::modified,
                              bool unavailable = false) {
    tov::FileChange c;
    c.path = std::move(path);
    c.added = added;
    c.removed = removed;
    c.lines = std::move(lines);
    c.kind = kind;
    c.counts_unavailable = unavailable;
    return c;
}

inline tov::FeedRow row_of(std::string kind, std::string text, std::int32_t index,
                           std::optional<std::string> status = {}) {
    tov::FeedRow row = tov::FeedRow::make(std::move(kind), std::move(text), std::move(status));
    row.index = index;
    return row;
}

}  // namespace brelk::desktop::card_fixtures
