// What a program no table knows may run of its words: it is judged as at least as strict
// as any command its words could be, and as any shell line among them.
#include <string_view>

#include "brelk/policy/path_extractor.hpp"
#include "brelk/policy/path_glob.hpp"
#include "shell_builtins.hpp"
#include "shell_commands.hpp"

namespace brelk::policy::shell_tokenizer::detail {

namespace {

// A word that reads as shell code rather than a name or a path: blanks between words,
// a list, pipe or redirection, a substitution.
bool is_shell_line(std::string_view t) {
    return t.find_first_of(" \t\n;|&<>`") != std::string_view::npos ||
           t.find("$(") != std::string_view::npos;
}

// The shell line a word carries: `|cmd` file names, an editor's `:!cmd`.
std::string_view carried_line(std::string_view t) {
    while (!t.empty() && (t.front() == '|' || t.front() == ':' || t.front() == '!' ||
                          t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    return t;
}

}  // namespace

bool program_has_row(std::string_view program) {
    return builtin_row(program) != nullptr || is_keyword(program) || is_shell(program) ||
           wrapper_of(program) != nullptr || carries_code(program) ||
           path_extractor::has_row(program);
}

void judge_operand_commands(std::size_t self, ShellScope& scope, const Emitter& em, int depth) {
    if (depth >= kMaxDepth) return;
    const auto args = em.out[self].args;
    const auto program = em.out[self].program;
    std::vector<ShellCommand> found;
    const Emitter inner{em.dialect, found, em.notes};
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& w = args[i];
        if (w.dynamic || w.text.empty()) continue;
        std::string_view t = w.text;
        bool option = false;
        if (!options_done && t == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && t.size() > 1 && t.starts_with('-')) {
            const auto eq = t.find('=');
            if (eq == std::string_view::npos && !is_shell_line(t)) continue;
            t = eq == std::string_view::npos ? t : t.substr(eq + 1);
            option = true;
        }
        if (is_shell_line(t) || t.starts_with('|')) {
            ShellScope child = child_shell_scope(scope, {{program}});
            scan(carried_line(t), ShellDialect::Posix, found, depth + 1, em.notes, child);
            continue;
        }
        // A glob's paths are files the program is given, not a name it looks up.
        if (option || w.pattern || path_glob::has_glob(t)) continue;
        // The words from here on, run as a command of their own. A name no table knows
        // is judged by the rules that name it only: its words are this program's.
        // The program starts it with exec: Bash's builtins and reserved words are programs
        // of those names there, if any.
        const auto name = program_name(t);
        // A folder (`tests/`) names no program.
        if (name.empty()) continue;
        if (!program_has_row(name) || builtin_row(name) || is_keyword(name)) {
            emit(ShellCommand{.program = name,
                              .command_word = w.text,
                              .args = words_from(args, i + 1),
                              .words_judged = true},
                 scope, inner);
            continue;
        }
        ShellScope run = scope;
        run.operand_run = true;
        finish_simple_command(words_from(args, i), {}, Stream{}, run, inner, depth + 1);
    }
    em.out[self].operand_commands = std::move(found);
}

}  // namespace brelk::policy::shell_tokenizer::detail
