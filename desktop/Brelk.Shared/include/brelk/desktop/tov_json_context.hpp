#pragma once

// The desktop's reader of the host's event stream: each line of GET /events is
// one ProjectView, read under the event stream's rules (codec::Rules::
// desktop_events(): keys in any letter case, numbers only as JSON numbers).
// The desktop never writes with this context.
//
//     auto view = TovJsonContext::ReadProjectView(line);
//     if (!view) report(view.error().message);   // never logs the line itself
//     else if (*view) apply(**view);             // none: the line was `null`

#include <optional>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::desktop {

class TovJsonContext {
  public:
    // One line: the snapshot, none for `null`, or the reader's failure (a line
    // over 64 MiB fails too). Never a partly filled snapshot.
    static Result<std::optional<tov::ProjectView>> ReadProjectView(std::string_view line);
};

}  // namespace brelk::desktop
