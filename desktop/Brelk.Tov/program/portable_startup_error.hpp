#pragma once

// A start-up failure of the portable edition, before any log or window exists:
// one line on standard error and, when a person is watching (standard error is a
// terminal and a display exists), a message box captioned "Brelk TOV (Portable)".

#include <string_view>

namespace brelk::desktop {

struct PortableStartupError {
    static void Report(std::string_view message, int& argc, char** argv);
    // Standard error is a terminal and DISPLAY or WAYLAND_DISPLAY is set.
    static bool Interactive();
};

}  // namespace brelk::desktop
