#pragma once

// Where the main window stood: its position and size in device-independent
// pixels and whether it was maximized. Saved in window.json.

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
