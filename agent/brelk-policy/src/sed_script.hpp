// The commands of a sed script, as the policy needs them: which run shell commands, which
// read or write files.
#pragma once

#include <string_view>

namespace brelk::policy::sed_script {

// One command: its letter and its argument (the rest of its line; for `s`, its flags, and
// after a `w` flag the file).
struct Command {
    char name = 0;
    std::string_view text;
    bool write_flag = false;  // `s///w FILE`: `text` is the file
};

// Calls `f` with each command of the script, addresses skipped.
template <class F>
void for_each_command(std::string_view script, F&& f) {
    std::size_t i = 0;
    auto rest_of_line = [&] {
        const auto nl = script.find('\n', i);
        auto line =
            script.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
        i = nl == std::string_view::npos ? script.size() : nl + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        return line;
    };
    auto skip_delimited = [&](char delim) {
        while (i < script.size() && script[i] != delim) i += script[i] == '\\' ? 2 : 1;
        ++i;
    };
    while (i < script.size()) {
        while (i < script.size() &&
               std::string_view(" \t;\n{}!").find(script[i]) != std::string_view::npos)
            ++i;
        // An address: numbers, `$`, `/regex/`, `\cregexc`, steps and ranges.
        while (i < script.size()) {
            const char ch = script[i];
            if ((ch >= '0' && ch <= '9') || ch == '$' || ch == ',' || ch == '~' || ch == '+' ||
                ch == '!' || ch == ' ') {
                ++i;
            } else if (ch == '/' || ch == '\\') {
                const char delim = ch == '\\' && i + 1 < script.size() ? script[++i] : '/';
                ++i;
                skip_delimited(delim);
                while (i < script.size() && (script[i] == 'I' || script[i] == 'M')) ++i;
            } else {
                break;
            }
        }
        if (i >= script.size()) break;
        const char name = script[i++];
        if (name == 's' || name == 'y') {
            if (i >= script.size()) break;
            const char delim = script[i++];
            skip_delimited(delim);
            skip_delimited(delim);
            const auto start = i;
            while (i < script.size() &&
                   std::string_view(";\n}w").find(script[i]) == std::string_view::npos)
                ++i;
            f(Command{name, script.substr(start, i - start), false});
            if (name == 's' && i < script.size() && script[i] == 'w') {
                ++i;
                f(Command{name, rest_of_line(), true});
            }
            continue;
        }
        if (std::string_view("aiceRrWwbTtv:#").find(name) != std::string_view::npos)
            f(Command{name, rest_of_line(), false});
        else
            f(Command{name, {}, false});
    }
}

}  // namespace brelk::policy::sed_script
