// What the reading of a simple command shares with the reading of the commands
// it starts through others: wrappers, inline scripts, find actions, git aliases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_expansions.hpp"
#include "shell_scan.hpp"

namespace brelk::policy::shell_tokenizer::detail {

// How a program that runs another command reads its own options.
struct WrapperSyntax;

// The script an inline shell runs and its positional parameters, or the
// script file it runs; neither when it reads its script from its input.
struct InlineScript {
    const ShellWord* script = nullptr;
    std::vector<ShellScope::Value> params;
    const ShellWord* file = nullptr;
};

// What `echo` prints, when its words are known and it turns no escapes into characters.
Stream echo_output(const std::vector<ShellWord>& args);
// `cd` and `pushd` move the script's folder.
void apply_cd(const std::vector<ShellWord>& args, ShellScope& scope);

// The wrapper syntax of a program that runs another command; null for any other program.
const WrapperSyntax* wrapper_of(std::string_view program);
// The script an inline shell runs (`-c`) or its script file; none for `-c` without a script.
std::optional<InlineScript> posix_inline_script(const std::vector<ShellWord>& args);
// The state a child shell starts with: exported variables only known when it runs.
ShellScope child_shell_scope(const ShellScope& scope, std::vector<ShellScope::Value> params);
// Appends a command run in the script's folder.
void emit(ShellCommand c, const ShellScope& scope, const Emitter& em);
// A script file whose text is made when the command runs.
bool script_made_at_run_time(const ShellWord& file, bool input_given);
// A script only known when it runs: any command with any words may come of it.
void emit_unknown_script(std::string program, std::string label, const ShellScope& scope,
                         const Emitter& em);
// Reads an inline script as a child shell does.
void run_inline_script(const ShellWord& script, std::vector<ShellScope::Value> params,
                       const ShellScope& scope, const Emitter& em, int depth);
// The words from index `from` on.
std::vector<ShellWord> words_from(const std::vector<ShellWord>& args, std::size_t from);
// `find`'s actions on what it finds; returns what it prints.
Stream unwrap_find(const std::vector<ShellWord>& args, ShellScope& scope, const Emitter& em,
                   int depth);
// The command a wrapper runs after its options; returns what that command writes.
Stream unwrap_wrapper(const WrapperSyntax& syntax, ShellCommand& self, Stream input,
                      ShellScope& scope, const Emitter& em, int depth);
// The tables know what the program does with its words (a builtin, a wrapper, a carrier
// of code, a reader or writer of files).
bool program_has_row(std::string_view program);
// A program no table knows: what its words would run as commands, and the shell lines
// among them, judged with it.
void judge_operand_commands(std::size_t self, ShellScope& scope, const Emitter& em, int depth);
// git runs an alias as the command its text names.
void expand_git_alias(std::size_t self, ShellScope& scope, const Emitter& em, int depth);

}  // namespace brelk::policy::shell_tokenizer::detail
