/*
 * Joins a program and its arguments into one Windows command line, quoted so that the C runtime's
 * parser gets the same arguments back.
 */
#include "brelk/desktop/windows_command_line.hpp"

namespace brelk::desktop::WindowsCommandLine {

std::string Compose(std::string_view program, std::span<const std::string> arguments) {
    std::string out = CrtQuote(program, true);
    for (const auto& argument : arguments) {
        out += ' ';
        out += CrtQuote(argument, false);
    }
    return out;
}

std::string CrtQuote(std::string_view argument, bool force) {
    // An empty argument must be quoted, or it would vanish between two spaces.
    if (!force && !argument.empty() &&
        argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: one backslash and a quote become three
        // backslashes and a quote.
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Doubled so that the last one does not escape the closing quote.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace brelk::desktop::WindowsCommandLine
