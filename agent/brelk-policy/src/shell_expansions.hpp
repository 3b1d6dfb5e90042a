// The expansion of a command's words against the script's state, shared by
// the reading of simple commands and of the commands they start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_scan.hpp"

namespace brelk::policy::shell_tokenizer::detail {

// More values than this (a loop's list, the choices of several variables in
// one command) are not followed one by one.
inline constexpr std::size_t kMaxChoices = 64;
// Function calls stop being followed once the script has this many commands.
inline constexpr std::size_t kMaxFunctionCommands = 2048;

// What a command substitution prints.
struct Printed {
    std::string text;
    bool pattern = false;  // paths, each word a pattern for those it stands for
    bool many = false;     // more than one pattern: as one word it is unknown
};

// What `ls` prints in its short forms, as patterns; none for the long forms.
std::optional<Printed> ls_output(const std::vector<ShellWord>& args);
// What `git ls-files` prints, as patterns.
std::optional<Printed> git_ls_files_output(const std::vector<ShellWord>& args);

// The variable a name stands for through `declare -n` references; empty when
// a reference names a variable only known when it runs.
std::string_view referenced_name(std::string_view name, const ShellScope& scope);
// Replaces the recorded expansions of a word by what the script makes of them,
// and splits what unquoted expansions give into words as Bash does.
void resolve_word(ShellWord w, const ShellScope& scope, std::vector<ShellWord>& out);
// The name an assignment word sets (without the `+` of `+=`).
std::string_view assignment_name(const ShellWord& w);
// The variable `name` (or what it refers to) is only known when the script runs.
void mark_unknown(ShellScope& scope, std::string_view name);
// Adds a value to those a variable may hold.
void add_choice(std::vector<ShellScope::Value>& choices, ShellScope::Value v);
// A value that is any of `choices`; unknown when there are too many.
ShellScope::Value one_of(std::vector<ShellScope::Value> choices);
// The variable an assignment word sets takes its value.
void set_variable(ShellScope& scope, const ShellWord& w);
// `${NAME:=word}` and `${NAME=word}` set NAME when it is unset (or, for `:=`,
// empty) as the word is expanded.
void apply_assigning_expansions(const ShellWord& w, ShellScope& scope);

}  // namespace brelk::policy::shell_tokenizer::detail
