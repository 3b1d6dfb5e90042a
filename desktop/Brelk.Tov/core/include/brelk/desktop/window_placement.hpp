#pragma once

// Where the main window stood: the top-left corner of its content in physical
// screen pixels, the content's size in device-independent units and whether it
// was maximized. Saved in window.json as "placement"; the size and corner are
// always those of the normal (neither maximized nor minimized) window.

namespace brelk::desktop {

struct WindowPlacement {
    int X = 0;
    int Y = 0;
    double Width = 0;
    double Height = 0;
    bool Maximized = false;

    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

}  // namespace brelk::desktop
