#pragma once

#include <string>

namespace brelk::platform {

// Asks the desktop to open the URL with the default browser: runs `xdg-open`
// with the URL as its one argument (no shell), standard streams on /dev/null,
// in a session of its own. The browser is meant to outlive the caller, so the
// opener is not tied to the caller's life and the child reaper never takes it;
// it is reaped in the background. False when it could not be started.
bool open_url(const std::string& url);

}  // namespace brelk::platform
