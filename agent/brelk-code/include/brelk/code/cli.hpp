#pragma once

// The process entry of brelk-code: command-line splitting, command recognition
// and the start-up sequence that ends in the main task.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/code/options.hpp"
#include "brelk/common/error.hpp"

namespace brelk::code::cli {

// A command line split by the rules of the Microsoft C runtime (2008 and
// later): the program name and the arguments after it.
struct SplitCommandLine {
    std::string program;
    std::vector<std::string> arguments;

    friend bool operator==(const SplitCommandLine&, const SplitCommandLine&) = default;
};

// Splits one command-line text. Quotes are U+0022, backslashes U+005C, white
// space is space or tab. An empty line has no program name and no arguments.
// On Linux the process receives its arguments already split; this serves
// command lines that arrive as one text.
SplitCommandLine split_command_line(std::string_view line);

// True when any argument is exactly "acp"; command-line errors then exit with 2.
bool mentions_acp(std::span<const std::string> args);

// True when the first argument selects the Landlock trampoline, which this
// build does not carry.
bool is_trampoline(std::span<const std::string> args);

// Recognises the mode and parses its options: the command word is the first
// argument that does not begin with '-' (values of options that take one are
// skipped); --version and help before any command word win at once.
Result<CliCommand> recognize_command(std::span<const std::string> args);

// The exit code of a command-line error for these arguments: 2 when any
// argument is exactly "acp", else 1.
int command_line_error_code(std::span<const std::string> args);

// True for the names of variables that hold a key of this process: the provider keys,
// stored credentials, a parent agent's proxy token and the variable the command names with
// --api-key-env. Start-up takes them out of the environment once read.
bool is_key_variable(std::string_view name, const CliCommand& command);

// The whole start-up sequence: arguments, trampoline check, executable path,
// data folder, command recognition, runtime, main task. Returns the process
// exit code; main() returns it.
int run(int argc, const char* const* argv);

}  // namespace brelk::code::cli
