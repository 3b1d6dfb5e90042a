#pragma once

// What the desktop's command line settles before anything touches the data folder
// or the display: help, the version, or an option the program does not know.
//
//     if (auto early = DesktopCommandLine::EarlyExitOf(arguments)) {
//         std::cout << early->Out;
//         std::cerr << early->Err;
//         return early->Code;
//     }
//
// Arguments that do not begin with "-" are ignored, as are the toolkit's own
// options (-platform, -style and the like), which the toolkit reads itself.
// With --state-dir anywhere nothing is settled here: the data folder's layout
// refuses it wherever it stands.

#include <optional>
#include <span>
#include <string>

namespace brelk::desktop {

struct EarlyExit {
    int Code = 0;
    std::string Out;  // for standard output
    std::string Err;  // for standard error
};

struct DesktopCommandLine {
    // Exit code of an option the program does not know.
    static constexpr int kUnknownOption = 2;

    static std::string UsageText();
    // "<version> (portable)"
    static std::string VersionText();
    // --help, -h or -? give the usage (code 0); --version the version (code 0); an
    // unknown option the usage on the error stream (code 2). None: start as usual.
    static std::optional<EarlyExit> EarlyExitOf(std::span<const std::string> arguments);
};

}  // namespace brelk::desktop
