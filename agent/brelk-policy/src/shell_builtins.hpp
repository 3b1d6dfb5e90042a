// Bash's own names as tables: every builtin and keyword, every variable Bash reads or
// sets and the functions it calls by itself, each with what it does to the state the reading of a
// script follows. A name of Bash's that has no row is not understood, and a command using it is
// asked about.
#pragma once

#include <span>
#include <string_view>

#include "shell_scan.hpp"

namespace brelk::policy::shell_tokenizer::detail {

// What a builtin does to what the reading follows.
enum class BuiltinEffect {
    Nothing,     // prints, tests, waits or ends: changes nothing the reading follows
    Folder,      // moves the script's folder (`cd`, `pushd`, `popd`)
    Variables,   // sets or removes variables, by assignment words or names it fills
    Parameters,  // moves the positional parameters or the shell's options (`shift`, `set`)
    Names,       // changes what a command name runs (`alias`, `hash`, `enable`)
    Runs,        // runs its words or a file as commands (`eval`, `source`, `command`)
    Traps,       // runs a command later (`trap`)
    Options,     // changes how later lines are read (`shopt`); only known options are followed
    Unfollowed,  // changes state the reading does not follow: asked about
};

struct BuiltinRow {
    std::string_view name;
    BuiltinEffect effect;
};

// How Bash uses one of its variables.
enum class VariableUse {
    Plain,       // a value Bash reports or a setting that changes nothing judged
    Followed,    // the reading follows it (IFS, CDPATH, HOME, the folders)
    Code,        // read as code or a command line (prompts, PROMPT_COMMAND, FCEDIT)
    File,        // names a file Bash reads as code or writes (BASH_ENV, ENV, HISTFILE, INPUTRC)
    Unfollowed,  // changes what runs in a way the reading does not follow: asked about
};

struct VariableRow {
    std::string_view name;
    VariableUse use;
};

const BuiltinRow* builtin_row(std::string_view name);
const VariableRow* variable_row(std::string_view name);
bool is_keyword(std::string_view name);
// Bash calls a function of this name without a script calling it (`command_not_found_handle`).
bool bash_calls_function(std::string_view name);

// What a builtin does to the script's state beyond its assignment words: the positional
// parameters it moves, the variables it fills (judged where they name code), the shell
// options it sets; what cannot be followed is asked about. `input`: what it reads.
void follow_builtin(ShellCommand& c, const Stream& input, ShellScope& scope, const Emitter& em,
                    int depth);
// A value set through a `declare -n` reference whose target is only known when it runs may
// land in a variable that names code: judged as a shell line, asked about when unknown.
void judge_through_unknown_reference(std::string_view name, const ShellWord& value,
                                     const ShellScope& scope, const Emitter& em, int depth);
// A command about to run meets the script's variables: one that names code and is only
// known when it runs is code the policy cannot read.
void judge_code_variables_in_use(const ShellCommand& c, const ShellScope& scope, const Emitter& em);

}  // namespace brelk::policy::shell_tokenizer::detail
