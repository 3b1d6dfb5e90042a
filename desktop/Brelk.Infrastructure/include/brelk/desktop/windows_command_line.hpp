#pragma once

// The single command-line string of a Windows program start, quoted so that the
// C run time's parser gives back exactly the arguments given. Pure text
// functions: this desktop never launches through them (DetachedProcessLauncher
// passes an argument list), but records and diagnostics that show a command
// line use them.
//
//     WindowsCommandLine::Compose("C:\\b\\host.exe", {"--endpoint", "a b"})
//         // "\"C:\\b\\host.exe\" --endpoint \"a b\""

#include <span>
#include <string>
#include <string_view>

namespace brelk::desktop::WindowsCommandLine {

// The program, always quoted, then each argument after one space.
std::string Compose(std::string_view program, std::span<const std::string> arguments);

// The argument as it must appear: bare when not forced, non-empty and free of
// space, tab, line feed, vertical tab and double quote; otherwise quoted with
// backslashes doubled before a quote or the closing quote.
std::string CrtQuote(std::string_view argument, bool force);

}  // namespace brelk::desktop::WindowsCommandLine
