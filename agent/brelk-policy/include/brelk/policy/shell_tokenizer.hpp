#pragma once

#include <string>
#include <string_view>
#include <vector>

// A conservative scanner that lists the simple commands a shell script would
// start, looking into nested scripts, shell wrappers and prefix commands. It
// never fails: text it cannot read yields fewer commands.
namespace brelk::policy::shell_tokenizer {

enum class ShellDialect { Posix, PowerShell };

struct ShellWord {
    std::string text;      // after quote and escape removal
    bool quoted = false;   // some part stood in quotes, or a here-string
    bool literal = false;  // single-quoted text only
    // The text before its first `=` was written unquoted and is a variable
    // name, so in POSIX shells the word is an assignment.
    bool assignment = false;

    friend bool operator==(const ShellWord&, const ShellWord&) = default;
};

struct Redirection {
    std::string target;
    bool write = false;

    friend bool operator==(const Redirection&, const Redirection&) = default;
};

struct ShellCommand {
    std::string program;       // normalised name, a `__dotnet_*` pseudo name, or empty
    std::string command_word;  // the word that named the program as written
    std::vector<ShellWord> args;
    std::vector<Redirection> redirections;

    friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

// Nested scripts deeper than this are not read.
inline constexpr int kMaxDepth = 8;

struct TokenizeNotes {
    // A non-blank nested script lay beyond the depth limit and was not read.
    bool depth_exceeded = false;
};

// Appends the simple commands of `script` to `out`. Call with depth 0.
void tokenize(std::string_view script, ShellDialect dialect, std::vector<ShellCommand>& out, int depth,
              TokenizeNotes* notes = nullptr);

// The normalised program name of a command word: trimmed, outer quotes removed,
// last path component, `.exe`/`.cmd`/`.bat` dropped, lower case.
std::string program_name(std::string_view word);

}  // namespace brelk::policy::shell_tokenizer
