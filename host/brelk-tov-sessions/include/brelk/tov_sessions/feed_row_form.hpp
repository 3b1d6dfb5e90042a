#pragma once

// Whether a stored row payload is already in the form FeedRow::serialize
// writes, so a page can carry its bytes as they are.
//
//     if (is_written_form(payload)) reply_row.json.assign(payload);
//     else /* read the row and write it again */;
//
// The check is strict: it accepts only the compact object with the row's
// camelCase keys in their written order, every always-written key present,
// texts with exactly the writer's escapes and valid UTF-8, canonical integers
// and times, and no images, changes or round changes (those rows take the
// reading path). Anything else, older forms included, is refused; a refused
// payload is never wrong, only slower.

#include <string_view>

namespace brelk::sessions {

bool is_written_form(std::string_view payload);

}  // namespace brelk::sessions
