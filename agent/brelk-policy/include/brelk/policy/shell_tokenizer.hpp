#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A conservative scanner that lists the simple commands a shell script would
// start, looking into nested scripts, shell wrappers and prefix commands. It
// never fails: text it cannot read yields fewer commands.
namespace brelk::policy::shell_tokenizer {

enum class ShellDialect { Posix, PowerShell };

// Where a parameter expansion, command substitution or backquote stands in a
// word's text (byte offset and length).
struct Expansion {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    bool quoted = false;  // inside double quotes: its value is not split into words

    friend bool operator==(const Expansion&, const Expansion&) = default;
};

struct ShellWord {
    std::string text;      // after quote and escape removal
    bool quoted = false;   // some part stood in quotes, or a here-string
    bool literal = false;  // single-quoted text only
    // The text before its first `=` was written unquoted and is a variable
    // name, so in POSIX shells the word is an assignment.
    bool assignment = false;
    // Part of the word is only known when the shell runs it: a variable the
    // script does not set, a command substitution, a brace or array expansion.
    bool dynamic = false;
    std::vector<Expansion> expansions;  // POSIX: expansions still to resolve
    bool array = false;                 // `NAME=(...)`: an array assignment
    std::vector<ShellWord> elements;    // its words
    // It stands for the paths a pattern matches (a glob a loop went over, what
    // `ls` or `find` printed): as a path it is that pattern; as a command name
    // it is only known when it runs.
    bool pattern = false;

    friend bool operator==(const ShellWord&, const ShellWord&) = default;
};

struct Redirection {
    std::string target;
    bool write = false;
    bool dynamic = false;  // the target is only known when the command runs

    friend bool operator==(const Redirection&, const Redirection&) = default;
};

struct ShellCommand {
    std::string program;       // normalised name, a `__dotnet_*` pseudo name, or empty
    std::string command_word;  // the word that named the program as written
    std::vector<ShellWord> args;
    std::vector<Redirection> redirections;
    bool program_dynamic = false;        // the program name is only known when it runs
    std::vector<ShellWord> assignments;  // `NAME=value` words before the program
    // The folder the command runs in, as the script's `cd` commands left it:
    // empty for the working directory, else a path text (absolute, relative to
    // the working directory, or starting with `~` or `$HOME`).
    std::string cwd;
    bool cwd_dynamic = false;  // a `cd` the scanner could not follow
    // Variables the command removes from the environment of what it runs
    // (`unset`, `env -u`, `export -n`, `declare +x`), and whether it clears it
    // whole (`env -i`, `exec -c`).
    std::vector<ShellWord> env_removed;
    bool env_cleared = false;
    // Not empty: the command runs code the scanner cannot read (an option of a program that
    // runs commands that it does not know, a value Bash reads as code only known when it
    // runs); names it.
    std::string unread_code;
    // What a program no table knows may run of its words: each run of words from one that
    // could be a command name, and each word that is a shell line (an option's value, a
    // `|command` file name). Judged with the command, never less strict than these.
    std::vector<ShellCommand> operand_commands;
    bool function = false;  // calls a function of the script, whose body is read instead
    // Words of the program before it, run as a command no table knows: only the rules that
    // name it speak, its words are judged as that program's.
    bool words_judged = false;

    friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

// Nested scripts deeper than this are not read.
inline constexpr int kMaxDepth = 8;

struct TokenizeNotes {
    // A non-blank nested script lay beyond the depth limit and was not read.
    bool depth_exceeded = false;
};

// What a POSIX script has set so far: its variables, the positional
// parameters of an inline script (`sh -c 'script' $0 $1 ...`) and its folder.
struct ShellScope {
    struct Value {
        std::string text;  // an array's first element
        bool dynamic = false;
        bool array = false;
        std::vector<std::string> items;  // an array's elements
        bool pattern = false;            // see ShellWord::pattern
        // Only known when it runs, but a whole number (a count, an arithmetic result): as a
        // word it is the pattern `[0-9]*`, which can name no other folder.
        bool digits = false;
        bool unset = false;  // removed by `unset`: expands to nothing, and `+=` starts afresh
        // Not empty: the variable holds one of these values, as where a loop
        // goes over a list or a branch that may not run set it.
        std::vector<Value> choices;

        friend bool operator==(const Value&, const Value&) = default;
    };
    std::map<std::string, Value, std::less<>> vars;
    std::optional<std::vector<Value>> params;  // $0, $1, ... when known
    std::string cwd;
    bool cwd_dynamic = false;
    // The folder before the last `cd` (what `cd -` goes back to); unknown until a `cd`.
    std::optional<std::pair<std::string, bool>> previous_cwd;
    std::map<std::string, Value, std::less<>> aliases;  // `alias name=text`
    std::map<std::string, Value, std::less<>>
        git_aliases;  // `git config alias.name text`, lower-case names
    std::map<std::string, Value, std::less<>> hashed;  // `hash -p path name`, `enable -f file name`
    std::map<std::string, std::string, std::less<>>
        namerefs;  // `declare -n ref=name`; empty: a name only known when it runs
    std::map<std::string, std::string, std::less<>> functions;  // name and body text
    // Above zero in a part of a list that may not run or runs in a subshell
    // (after `&&` or `||`, a pipeline, a background command): a variable set
    // there may keep its earlier value.
    int conditional = 0;
    bool second_pass = false;  // a loop's body read again with what its first pass changed
    // The next command is the words of another, read for what that one may run: its own
    // words are already covered.
    bool operand_run = false;
};

// Appends the simple commands of `script` to `out`. Call with depth 0.
void tokenize(std::string_view script, ShellDialect dialect, std::vector<ShellCommand>& out,
              int depth, TokenizeNotes* notes = nullptr);

// Bash's own names the reading has a row for: what a builtin, reserved word, shell
// variable or function Bash calls by itself does to the state it follows. A name of the
// Bash in use without a row is one the reading does not understand.
enum class BashName { Builtin, Keyword, Variable, CalledFunction };
bool has_row(BashName kind, std::string_view name);

// The normalised program name of a command word: trimmed, outer quotes removed,
// last path component, `.exe`/`.cmd`/`.bat` dropped, lower case.
std::string program_name(std::string_view word);

}  // namespace brelk::policy::shell_tokenizer
