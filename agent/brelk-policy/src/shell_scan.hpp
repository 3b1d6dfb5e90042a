// Internal pieces shared by the shell scanner and the reading of its commands.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "brelk/contracts/text.hpp"
#include "brelk/policy/shell_tokenizer.hpp"

namespace brelk::policy::shell_tokenizer::detail {

constexpr bool is_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

inline bool is_name(std::string_view s) noexcept {
    if (s.empty() || is_digit(s[0])) return false;
    return std::all_of(s.begin(), s.end(), is_name_char);
}

inline bool in_list(std::string_view s, std::initializer_list<std::string_view> list) noexcept {
    return std::find(list.begin(), list.end(), s) != list.end();
}

inline bool in_list_icase(std::string_view s, std::initializer_list<std::string_view> list) noexcept {
    return std::any_of(list.begin(), list.end(), [s](std::string_view e) { return contracts::text::ascii_iequals(s, e); });
}

struct PendingRedirection {
    ShellWord word;
    bool write = false;
    bool here = false;  // a here-document or here-string: input, no file
};

inline bool is_shell(std::string_view program) {
    return in_list(program, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash"});
}

struct Emitter {
    ShellDialect dialect;
    std::vector<ShellCommand>& out;
    TokenizeNotes* notes;
};

// Resolves a simple command's words against the script's state, appends it
// and the commands it runs (wrappers, inline scripts, find actions) to `em.out`,
// and applies what it changes (variables, folder) to `scope`.
void finish_simple_command(std::vector<ShellWord> words, std::vector<PendingRedirection> redirs, ShellScope& scope,
                           const Emitter& em, int depth);
// Reads a script with the given state; nested scripts deeper than kMaxDepth are noted.
void scan(std::string_view script, ShellDialect dialect, std::vector<ShellCommand>& out, int depth,
          TokenizeNotes* notes, ShellScope& scope);

}  // namespace brelk::policy::shell_tokenizer::detail
