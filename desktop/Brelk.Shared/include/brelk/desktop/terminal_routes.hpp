#pragma once

// The request targets of one terminal on the local API. The terminal's id is
// the host's, but it goes into the path percent-encoded all the same: every
// byte but ASCII letters, digits, "-", "_" and "~" (dots too), so no id can
// reach another route, climb out of its folder or carry a query.
//
//     TerminalRoutes::Resize(info.id)   // "/terminals/<id>/resize", the body a
//     TerminalResizeRequest TerminalRoutes::Stream(info.id)   // "/terminals/<id>/stream"

#include <string>
#include <string_view>

namespace brelk::desktop {

struct TerminalRoutes {
    static std::string Stream(std::string_view id);
    static std::string Input(std::string_view id);
    static std::string Resize(std::string_view id);
    // One path segment as it goes into a target.
    static std::string EncodeSegment(std::string_view segment);
};

}  // namespace brelk::desktop
