// How the shell runs one simple command: its expansions resolved against the
// script's state, and the commands it starts through wrappers, inline scripts
// and find actions.
#include "shell_commands.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "brelk/contracts/text.hpp"
#include "brelk/policy/path_glob.hpp"

namespace brelk::policy::shell_tokenizer::detail {
namespace text = contracts::text;

namespace {

// --- expansions ---

bool is_static_variable(std::string_view name) {
    return in_list(name, {"HOME", "BRELK_SCRATCH", "TMPDIR"});
}

// More values than this (a loop's list, the choices of several variables in
// one command) are not followed one by one.
constexpr std::size_t kMaxChoices = 64;
// Function calls stop being followed once the script has this many commands.
constexpr std::size_t kMaxFunctionCommands = 2048;

// The variable a name stands for through `declare -n` references; empty when
// a reference names a variable only known when it runs.
std::string_view referenced_name(std::string_view name, const ShellScope& scope) {
    for (int hops = 0; hops < 8 && !scope.namerefs.empty(); ++hops) {
        const auto it = scope.namerefs.find(name);
        if (it == scope.namerefs.end()) return name;
        if (it->second.empty()) return {};
        name = it->second;
    }
    return scope.namerefs.contains(name) ? std::string_view() : name;
}

// The value of one recorded expansion, or none when only the running shell knows it.
std::optional<ShellScope::Value> expansion_value(std::string_view ex, const ShellScope& scope) {
    if (ex.size() < 2 || ex[0] != '$') return std::nullopt;  // `...` substitution
    const bool braced = ex[1] == '{';
    if (ex[1] == '(') return std::nullopt;
    std::string_view inner =
        braced ? ex.substr(2, ex.size() >= 3 && ex.back() == '}' ? ex.size() - 3 : ex.size() - 2)
               : ex.substr(1);
    std::size_t n = 0;
    if (!inner.empty() && (is_digit(inner[0]) || inner[0] == '@' || inner[0] == '*')) {
        n = 1;
        if (braced && is_digit(inner[0]))
            while (n < inner.size() && is_digit(inner[n])) ++n;
    } else {
        while (n < inner.size() && is_name_char(inner[n])) ++n;
    }
    const std::string_view name = inner.substr(0, n);
    std::string_view op = inner.substr(n);
    if (name.empty()) return std::nullopt;  // `${#x}`, `${!x}`, `$?` ...

    std::optional<ShellScope::Value> value;
    if (is_digit(name[0])) {
        if (scope.params) {
            std::size_t k = 0;
            for (const char c : name)
                k = std::min<std::size_t>(k * 10 + static_cast<std::size_t>(c - '0'), 1000);
            value = k < scope.params->size() ? (*scope.params)[k] : ShellScope::Value{};
        }
    } else if (name == "@" || name == "*") {
        if (scope.params) {
            ShellScope::Value joined;
            for (std::size_t k = 1; k < scope.params->size(); ++k) {
                joined.text += (k > 1 ? " " : "") + (*scope.params)[k].text;
                joined.dynamic = joined.dynamic || (*scope.params)[k].dynamic;
            }
            value = std::move(joined);
        }
    } else if (const auto target = referenced_name(name, scope); target.empty()) {
        return std::nullopt;
    } else if (const auto it = scope.vars.find(target); it != scope.vars.end()) {
        // One of several values: the command is judged once with each (see
        // finish_simple_command); here, inside another expansion, it is unknown.
        if (!it->second.choices.empty()) return ShellScope::Value{{}, true};
        value = it->second;
    } else if (target != name) {
        return std::nullopt;
    } else if (is_static_variable(name)) {
        // Left for the path resolution, which knows these folders.
        value = ShellScope::Value{braced ? "${" + std::string(name) + "}" : "$" + std::string(name),
                                  false};
    } else if (name == "PWD" && !scope.cwd_dynamic) {
        value = ShellScope::Value{scope.cwd.empty() ? "." : scope.cwd, false};
    }
    if (!value) return std::nullopt;
    if (braced && op.starts_with('[')) {
        // `${a[N]}`, `${a[@]}`: an element, or all of them joined.
        const auto close = op.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const auto index = op.substr(1, close - 1);
        op = op.substr(close + 1);
        const auto items = value->array ? value->items : std::vector<std::string>{value->text};
        ShellScope::Value element{{}, value->dynamic};
        if (index == "@" || index == "*") {
            for (std::size_t k = 0; k < items.size(); ++k)
                element.text += (k ? " " : "") + items[k];
        } else if (!index.empty() && std::all_of(index.begin(), index.end(), is_digit)) {
            std::size_t k = 0;
            for (const char c : index)
                k = std::min<std::size_t>(k * 10 + static_cast<std::size_t>(c - '0'), 100000);
            if (k < items.size()) element.text = items[k];
        } else {
            return std::nullopt;
        }
        value = std::move(element);
    }
    if (op.empty()) return value;
    // `${NAME:-word}` and its kin give the value when it is set (and not
    // empty for the `:` forms); an empty value gives the word.
    for (const std::string_view form : {":-", ":=", ":?", "-", "=", "?"}) {
        if (!op.starts_with(form)) continue;
        if (!value->text.empty() || form.size() == 1) return value;
        const auto word = op.substr(form.size());
        if (form == ":?") return ShellScope::Value{};  // the command does not run
        return ShellScope::Value{std::string(word), value->dynamic || word.find_first_of("$`") !=
                                                                          std::string_view::npos};
    }
    return std::nullopt;
}

Stream echo_output(const std::vector<ShellWord>& args);

// What a command substitution prints.
struct Printed {
    std::string text;
    bool pattern = false;  // paths, each word a pattern for those it stands for
    bool many = false;     // more than one pattern: as one word it is unknown
};

// `seq [-w] [FIRST [STEP]] LAST` with whole numbers: the numbers, one a line.
std::optional<std::string> seq_output(const std::vector<ShellWord>& args) {
    std::vector<long> n;
    for (const auto& a : args) {
        if (a.text == "-w" || a.text == "--equal-width") continue;
        long v = 0;
        const auto* b = a.text.data();
        const auto [end, ec] = std::from_chars(b, b + a.text.size(), v);
        if (ec != std::errc{} || end != b + a.text.size() || a.text.empty()) return std::nullopt;
        n.push_back(v);
    }
    if (n.empty() || n.size() > 3) return std::nullopt;
    const long first = n.size() >= 2 ? n[0] : 1, step = n.size() == 3 ? n[1] : 1, last = n.back();
    if (step == 0) return std::nullopt;
    std::string out;
    std::size_t count = 0;
    for (long v = first; step > 0 ? v <= last : v >= last; v += step) {
        if (++count > kMaxChoices) {
            // Too many to follow one by one: whole numbers, which name no other folder.
            if (std::min(first, last) < 0) return std::nullopt;
            return std::string(kDigitsPattern);
        }
        out += std::to_string(v) + "\n";
    }
    return out;
}

// `ls` in its short forms prints the names of entries (one path segment, `*`)
// and the operands that are files (as written); `-a` adds `.` and `..`, the
// long forms print owners, sizes and where links lead.
std::optional<Printed> ls_output(const std::vector<ShellWord>& args) {
    Printed p{"*", true, false};
    bool options_done = false;
    for (const auto& a : args) {
        const auto& t = a.text;
        if (a.dynamic) return std::nullopt;
        if (!options_done && t == "--") {
            options_done = true;
        } else if (!options_done && t.starts_with("--")) {
            if (!in_list(t, {"--almost-all", "--directory", "--reverse",
                             "--group-directories-first", "--color", "--color=never",
                             "--color=auto", "--literal", "--escape", "--quote-name"}) &&
                !t.starts_with("--sort="))
                return std::nullopt;
        } else if (!options_done && t.size() > 1 && t[0] == '-') {
            if (t.find_first_not_of("1ACFSUXcdhmprtuvxQNB", 1) != std::string::npos)
                return std::nullopt;
        } else {
            p.text += "\n" + t;
            p.many = true;
        }
    }
    return p;
}

// What `find` prints when it runs no action: the paths it finds, as patterns.
std::optional<Printed> find_output(const std::vector<ShellWord>& args, const ShellScope& scope) {
    for (const auto& a : args)
        if (a.dynamic ||
            in_list(a.text, {"-delete", "-exec", "-execdir", "-ok", "-okdir", "-printf", "-ls",
                             "-fprint", "-fprint0", "-fprintf", "-fls", "-print0", "-files0-from"}))
            return std::nullopt;
    ShellScope copy = scope;
    std::vector<ShellCommand> none;
    const auto found =
        unwrap_find(args, copy, Emitter{ShellDialect::Posix, none, nullptr}, kMaxDepth);
    if (found.kind != Stream::Kind::Paths || found.paths.empty()) return std::nullopt;
    Printed p{{}, true, found.paths.size() > 1};
    for (const auto& w : found.paths) {
        if (w.dynamic) return std::nullopt;
        p.text += (p.text.empty() ? "" : "\n") + w.text;
    }
    return p;
}

// `git ls-files` prints tracked files below the folder it runs in, or below
// the paths it is given (as written, or, for a pattern, anywhere below).
std::optional<Printed> git_ls_files_output(const std::vector<ShellWord>& args) {
    std::size_t k = 0;
    while (k < args.size() && (args[k].text == "--no-pager" || args[k].text == "-C"))
        k += args[k].text == "-C" ? 2 : 1;
    if (k >= args.size() || args[k].text != "ls-files") return std::nullopt;
    Printed p{{}, true, false};
    bool options_done = false;
    std::vector<std::string> specs;
    for (++k; k < args.size(); ++k) {
        const auto& t = args[k].text;
        if (args[k].dynamic) return std::nullopt;
        if (!options_done && t == "--") {
            options_done = true;
        } else if (!options_done && t.starts_with('-')) {
            if (in_list(t, {"-x", "--exclude", "-X", "--exclude-from"})) {
                ++k;
                continue;
            }
            if (!in_list(t, {"-c", "--cached", "-m", "--modified", "-o", "--others", "-d",
                             "--deleted", "-i", "--ignored", "--exclude-standard", "--directory",
                             "--no-empty-directory", "--full-name", "--recurse-submodules",
                             "--error-unmatch", "-k", "--killed"}) &&
                !t.starts_with("--exclude=") && !t.starts_with("--exclude-from="))
                return std::nullopt;
        } else {
            specs.push_back(path_glob::has_glob(t) ? (t.starts_with("./") ? t : "./**/" + t) : t);
        }
    }
    if (specs.empty()) specs.emplace_back(".");
    for (const auto& spec : specs) p.text += (p.text.empty() ? "" : "\n") + spec;
    p.many = specs.size() > 1;
    return p;
}

// What a command substitution prints, when the script says so plainly: a
// static `echo`, `printf %s`, `pwd`, `realpath`/`readlink -f` of a known path
// (taken as that path), `seq` of numbers, and the listings of `ls`, `find`
// without actions and `git ls-files` (as patterns of the paths they print).
// None for anything else.
std::optional<Printed> substitution_output(std::string_view ex, const ShellScope& scope) {
    std::string_view inner;
    if (ex.starts_with("$(") && ex.ends_with(')'))
        inner = ex.substr(2, ex.size() - 3);
    else if (ex.size() >= 2 && ex.front() == '`' && ex.back() == '`')
        inner = ex.substr(1, ex.size() - 2);
    else
        return std::nullopt;
    // Substitutions within it are not followed.
    if (inner.find("$(") != std::string_view::npos || inner.find('`') != std::string_view::npos ||
        inner.starts_with('(') || inner.find("<(") != std::string_view::npos)
        return std::nullopt;
    std::vector<ShellCommand> cmds;
    ShellScope sub = scope;
    scan(inner, ShellDialect::Posix, cmds, kMaxDepth, nullptr, sub);
    if (cmds.size() != 1 || !cmds[0].redirections.empty() || cmds[0].program_dynamic)
        return std::nullopt;
    const auto& c = cmds[0];
    if (std::any_of(c.args.begin(), c.args.end(), [](const ShellWord& a) { return a.dynamic; }))
        return std::nullopt;
    std::string out;
    if (c.program == "seq") {
        auto numbers = seq_output(c.args);
        if (!numbers) return std::nullopt;
        if (*numbers == kDigitsPattern) return Printed{std::move(*numbers), true};
        out = std::move(*numbers);
    } else if (c.program == "ls" && !c.cwd_dynamic) {
        return ls_output(c.args);
    } else if (c.program == "find" && !c.cwd_dynamic) {
        return find_output(c.args, sub);
    } else if (c.program == "git" && !c.cwd_dynamic) {
        return git_ls_files_output(c.args);
    } else if (c.program == "echo") {
        const auto printed = echo_output(c.args);
        if (printed.kind != Stream::Kind::Text) return std::nullopt;
        out = printed.text;
    } else if (c.program == "printf") {
        if (c.args.size() != 2 || (c.args[0].text != "%s" && c.args[0].text != "%s\\n"))
            return std::nullopt;
        out = c.args[1].text;
    } else if (c.program == "pwd") {
        if (c.cwd_dynamic) return std::nullopt;
        out = c.cwd.empty() ? "." : c.cwd;
    } else if (c.program == "realpath" || c.program == "readlink") {
        std::vector<const ShellWord*> operands;
        bool follows = c.program == "realpath";
        for (const auto& a : c.args) {
            if (a.text.starts_with('-') && a.text.size() > 1) {
                if (a.text.find_first_of("fem") != std::string::npos) follows = true;
                continue;
            }
            operands.push_back(&a);
        }
        if (!follows || operands.size() != 1) return std::nullopt;
        out = operands[0]->text;
    } else {
        return std::nullopt;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return Printed{std::move(out)};
}

// The separators of word splitting: IFS as the script set it, else blank,
// tab and newline. None when the script set it to something only known at run time.
std::optional<std::string_view> field_separators(const ShellScope& scope) {
    const auto it = scope.vars.find("IFS");
    if (it == scope.vars.end()) return std::string_view(" \t\n");
    if (it->second.dynamic) return std::nullopt;
    return std::string_view(it->second.text);
}

// A piece of a word: literal text, or what an expansion gave.
struct WordChunk {
    std::string text;
    bool split = false;    // an unquoted expansion: Bash splits it at IFS
    bool dynamic = false;  // only known when the command runs
    bool pattern = false;  // it stands for the paths it matches
};

// Bash's word splitting: IFS blanks in split chunks separate fields and are
// dropped at the ends; every other IFS character ends a field, so two of them
// in a row leave an empty field between them.
void split_fields(const std::vector<WordChunk>& chunks, std::string_view ifs, const ShellWord& like,
                  std::vector<ShellWord>& out) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    ShellWord field{.quoted = like.quoted};
    bool started = false;
    bool after_blank = false;
    const std::size_t first = out.size();
    auto push = [&] {
        out.push_back(std::move(field));
        field = ShellWord{.quoted = like.quoted};
        started = false;
    };
    for (const auto& c : chunks) {
        field.pattern = field.pattern || c.pattern;
        if (!c.split) {
            field.text += c.text;
            field.dynamic = field.dynamic || c.dynamic;
            started = started || !c.text.empty();
            after_blank = false;
            continue;
        }
        for (const char ch : c.text) {
            if (ifs.find(ch) == std::string_view::npos) {
                field.text += ch;
                field.dynamic = field.dynamic || c.dynamic;
                started = true;
                after_blank = false;
            } else if (is_blank(ch)) {
                if (started) push();
                after_blank = true;
            } else {
                if (started || !after_blank) push();
                after_blank = false;
            }
        }
        field.dynamic = field.dynamic || c.dynamic;
    }
    if (started || (out.size() == first && like.quoted)) push();
}

// Replaces the recorded expansions of a word by what the script makes of them,
// and splits what unquoted expansions give into words as Bash does.
// An expansion whose value is a whole number: arithmetic, a length, `$?`, `$#`, `$$`, `$!`.
bool is_number_expansion(std::string_view ex) {
    if (in_list(ex, {"$?", "$#", "$$", "$!", "${?}", "${#}", "${$}", "${!}"})) return true;
    if (ex.starts_with("${#") && ex.size() > 4 && ex.back() == '}') {
        const auto name = ex.substr(3, ex.size() - 4);
        return is_name(name) || (name.ends_with("[@]") && is_name(name.substr(0, name.size() - 3)));
    }
    return ex.starts_with("$((") && ex.ends_with("))");
}

void resolve_word(ShellWord w, const ShellScope& scope, std::vector<ShellWord>& out) {
    if (w.array) {
        std::vector<ShellWord> elements;
        for (auto& e : w.elements) resolve_word(std::move(e), scope, elements);
        w.elements = std::move(elements);
        out.push_back(std::move(w));
        return;
    }
    // `"${a[@]}"`: each element of a known array is a word of its own.
    if (w.expansions.size() == 1 && w.expansions[0].start == 0 &&
        w.expansions[0].length == w.text.size() && w.text.starts_with("${") &&
        w.text.ends_with("[@]}")) {
        const auto name = std::string_view(w.text).substr(2, w.text.size() - 6);
        const auto it = scope.vars.find(name);
        if (is_name(name) && it != scope.vars.end() && it->second.array && !it->second.dynamic) {
            const auto ifs = field_separators(scope);
            for (const auto& item : it->second.items) {
                if (w.expansions[0].quoted)
                    out.push_back(ShellWord{.text = item, .quoted = true});
                else if (ifs)
                    split_fields({WordChunk{item, true}}, *ifs, ShellWord{}, out);
                else
                    out.push_back(ShellWord{.text = item, .dynamic = true});
            }
            return;
        }
    }
    if (w.expansions.empty()) {
        out.push_back(std::move(w));
        return;
    }
    if (w.expansions.size() == 1 && w.expansions[0].start == 0 &&
        w.expansions[0].length == w.text.size() && in_list(w.text, {"$@", "${@}", "$*", "${*}"}) &&
        scope.params) {
        for (std::size_t k = 1; k < scope.params->size(); ++k)
            out.push_back(ShellWord{.text = (*scope.params)[k].text,
                                    .quoted = true,
                                    .dynamic = (*scope.params)[k].dynamic});
        return;
    }
    std::vector<WordChunk> chunks;
    bool splits = false;
    std::size_t pos = 0;
    for (const auto& e : w.expansions) {
        chunks.push_back({w.text.substr(pos, e.start - pos)});
        const auto ex = std::string_view(w.text).substr(e.start, e.length);
        // An assignment's value is not split.
        const bool split = !e.quoted && !w.assignment;
        const bool number_substitution = ex.starts_with("$(") && !ex.starts_with("$((") &&
                                         ex.ends_with(')') &&
                                         prints_number(ex.substr(2, ex.size() - 3));
        if (is_number_expansion(ex) || number_substitution) {
            chunks.push_back({std::string(kDigitsPattern), false, false, true});
        } else if (const auto v = expansion_value(ex, scope);
                   v && !(v->dynamic && v->text.empty())) {
            chunks.push_back({v->text, split && !v->dynamic, v->dynamic, v->pattern});
            splits = splits || (split && !v->dynamic);
        } else if (const auto printed = substitution_output(ex, scope)) {
            chunks.push_back({printed->text, split, printed->pattern && printed->many && !split,
                              printed->pattern});
            splits = splits || split;
        } else {
            chunks.push_back({std::string(ex), false, true});
        }
        pos = e.start + e.length;
    }
    chunks.push_back({w.text.substr(pos)});
    const auto ifs = splits ? field_separators(scope) : std::optional<std::string_view>("");
    if (!ifs) {
        // Separators only known when it runs: the words are too.
        for (auto& c : chunks) c.dynamic = c.dynamic || c.split;
    }
    std::vector<ShellWord> fields;
    split_fields(chunks, ifs.value_or(""), w, fields);
    for (auto& f : fields) {
        f.dynamic = f.dynamic || w.dynamic;
        f.pattern = f.pattern || w.pattern;
        f.assignment = w.assignment && fields.size() == 1;
        f.literal = false;
        out.push_back(std::move(f));
    }
}

}  // namespace

std::string_view assignment_name(const ShellWord& w) {
    const auto eq = w.text.find('=');
    auto name = std::string_view(w.text).substr(0, eq == std::string::npos ? w.text.size() : eq);
    if (name.ends_with('+')) name.remove_suffix(1);
    return name;
}

void mark_unknown(ShellScope& scope, std::string_view name) {
    if (!is_name(name)) return;
    const auto target = referenced_name(name, scope);
    if (target.empty()) {
        for (auto& [n, v] : scope.vars) v = ShellScope::Value{{}, true};
        return;
    }
    scope.vars.insert_or_assign(std::string(target), ShellScope::Value{{}, true});
}

namespace {

// Adds a value to those a variable may hold.
void add_choice(std::vector<ShellScope::Value>& choices, ShellScope::Value v) {
    if (!v.choices.empty()) {
        for (auto& c : v.choices) add_choice(choices, std::move(c));
        return;
    }
    if (std::find(choices.begin(), choices.end(), v) == choices.end())
        choices.push_back(std::move(v));
}

ShellScope::Value one_of(std::vector<ShellScope::Value> choices) {
    if (choices.size() == 1) return std::move(choices.front());
    if (choices.size() > kMaxChoices) return ShellScope::Value{{}, true};
    ShellScope::Value v;
    v.choices = std::move(choices);
    return v;
}

// Sets a variable; in a branch that may not run it may also keep its old value.
void store_variable(ShellScope& scope, std::string name, ShellScope::Value v) {
    const auto old = scope.vars.find(name);
    if (scope.conditional > 0) {
        std::vector<ShellScope::Value> choices;
        add_choice(choices, old == scope.vars.end() ? ShellScope::Value{{}, true} : old->second);
        add_choice(choices, std::move(v));
        v = one_of(std::move(choices));
    }
    scope.vars.insert_or_assign(std::move(name), std::move(v));
}

void set_variable(ShellScope& scope, const ShellWord& w) {
    const auto eq = w.text.find('=');
    if (eq == std::string::npos) return;
    const auto written = assignment_name(w);
    if (!is_assignment_name(written)) return;
    const auto bracket = written.find('[');
    const auto target = referenced_name(written.substr(0, bracket), scope);
    if (target.empty()) {
        mark_unknown(scope,
                     written.substr(0, bracket));  // through a reference only known when it runs
        return;
    }
    const std::string name(target);
    const auto value = std::string_view(w.text).substr(eq + 1);
    const bool append = w.text[eq - 1] == '+';
    const auto old = scope.vars.find(name);
    const bool had = append && old != scope.vars.end() && !old->second.unset;
    auto items_of = [](const ShellScope::Value& v) {
        return v.array ? v.items : std::vector<std::string>{v.text};
    };
    // `a[N]=value` sets one element; another subscript may be any.
    auto set_item = [](ShellScope::Value& array, std::string_view subscript, std::string text,
                       bool dynamic) {
        if (subscript.empty() || !std::all_of(subscript.begin(), subscript.end(), is_digit) ||
            subscript.size() > 5) {
            array.dynamic = true;
            return;
        }
        std::size_t k = 0;
        for (const char c : subscript) k = k * 10 + static_cast<std::size_t>(c - '0');
        if (k >= kMaxChoices * 16) {
            array.dynamic = true;
            return;
        }
        if (array.items.size() <= k) array.items.resize(k + 1);
        array.items[k] = std::move(text);
        array.dynamic = array.dynamic || dynamic;
    };
    if (bracket != std::string_view::npos) {
        ShellScope::Value array{{}, false, true, {}};
        if (old != scope.vars.end() && !old->second.unset) {
            array.items = items_of(old->second);
            array.dynamic = old->second.dynamic || !old->second.choices.empty();
        }
        const auto subscript = written.substr(bracket + 1, written.size() - bracket - 2);
        std::string text(value);
        if (append) {
            // `a[N]+=x` appends to that element.
            array.dynamic = true;
        }
        set_item(array, subscript, std::move(text), w.dynamic);
        if (!array.items.empty()) array.text = array.items.front();
        store_variable(scope, name, std::move(array));
        return;
    }
    if (w.array) {
        ShellScope::Value array{{}, false, true, {}};
        if (had) {
            array.items = items_of(old->second);
            array.dynamic = old->second.dynamic || !old->second.choices.empty();
        }
        for (const auto& e : w.elements) {
            // `([N]=value ...)` places an element.
            if (e.text.starts_with('[')) {
                const auto close = e.text.find("]=");
                const auto plus =
                    close != std::string::npos && close > 1 && e.text[close - 1] == '+';
                if (close == std::string::npos || plus) {
                    array.dynamic = true;
                    continue;
                }
                set_item(array, std::string_view(e.text).substr(1, close - 1),
                         e.text.substr(close + 2), e.dynamic);
                continue;
            }
            array.items.push_back(e.text);
            array.dynamic = array.dynamic || e.dynamic;
        }
        if (!array.items.empty()) array.text = array.items.front();
        store_variable(scope, name, std::move(array));
        return;
    }
    ShellScope::Value v{std::string(value), w.dynamic || value.starts_with('(')};
    v.pattern = w.pattern;
    v.digits = w.pattern && !w.dynamic && value == kDigitsPattern;
    if (had) {
        // `a+=x` appends to the value, or to an array's first element.
        v.dynamic =
            v.dynamic || old->second.dynamic || old->second.array || !old->second.choices.empty();
        v.text = old->second.text + v.text;
    }
    store_variable(scope, name, std::move(v));
}

// `${NAME:=word}` and `${NAME=word}` set NAME when it is unset (or, for `:=`,
// empty) as the word is expanded.
void apply_assigning_expansions(const ShellWord& w, ShellScope& scope) {
    for (const auto& e : w.expansions) {
        const auto ex = std::string_view(w.text).substr(e.start, e.length);
        if (!ex.starts_with("${") || !ex.ends_with('}')) continue;
        const auto inner = ex.substr(2, ex.size() - 3);
        std::size_t n = 0;
        while (n < inner.size() && is_name_char(inner[n])) ++n;
        const auto name = inner.substr(0, n);
        const auto op = inner.substr(n);
        const bool colon = op.starts_with(":=");
        if (!is_name(name) || (!colon && !op.starts_with('='))) {
            forget_assigned(inner, scope);
            continue;
        }
        const auto word = op.substr(colon ? 2 : 1);
        const auto target = referenced_name(name, scope);
        const auto it = target.empty() ? scope.vars.end() : scope.vars.find(target);
        if (target.empty() || word.find_first_of("$`") != std::string_view::npos) {
            mark_unknown(scope, name);
            continue;
        }
        if (it == scope.vars.end()) {
            // Set in the environment, or not at all.
            store_variable(
                scope, std::string(target),
                one_of({ShellScope::Value{{}, true}, ShellScope::Value{std::string(word)}}));
            continue;
        }
        if (!it->second.choices.empty() || it->second.dynamic) {
            std::vector<ShellScope::Value> choices;
            add_choice(choices, it->second);
            add_choice(choices, ShellScope::Value{std::string(word)});
            store_variable(scope, std::string(target), one_of(std::move(choices)));
        } else if (it->second.text.empty() && colon) {
            store_variable(scope, std::string(target), ShellScope::Value{std::string(word)});
        }
    }
}

// --- commands that change the script's state ---

bool starts_like_absolute(std::string_view t) {
    return t.starts_with('/') || t.starts_with('~') || t.starts_with('$');
}

}  // namespace

void apply_cd(const std::vector<ShellWord>& args, ShellScope& scope) {
    std::size_t k = 0;
    while (k < args.size() && args[k].text.size() > 1 && args[k].text[0] == '-') {
        if (args[k++].text == "--") break;
    }
    if (k >= args.size()) {
        scope.previous_cwd = std::pair{scope.cwd, scope.cwd_dynamic};
        scope.cwd = "~";
        scope.cwd_dynamic = false;
        return;
    }
    const auto& a = args[k];
    if (a.text == "-" && !a.dynamic) {
        // Back to the folder before the last `cd`; without one, where the shell started.
        if (!scope.previous_cwd) {
            scope.cwd_dynamic = true;
            return;
        }
        auto back = *scope.previous_cwd;
        scope.previous_cwd = std::pair{scope.cwd, scope.cwd_dynamic};
        scope.cwd = std::move(back.first);
        scope.cwd_dynamic = back.second;
        return;
    }
    scope.previous_cwd = std::pair{scope.cwd, scope.cwd_dynamic};
    if (a.dynamic || a.pattern || a.text.empty()) {
        scope.cwd_dynamic = true;
    } else if (starts_like_absolute(a.text)) {
        scope.cwd = a.text;
        scope.cwd_dynamic = false;
    } else if (!scope.cwd_dynamic) {
        scope.cwd = scope.cwd.empty() ? a.text : scope.cwd + "/" + a.text;
    }
}

namespace {

// --- PowerShell pieces ---

std::optional<std::string> first_quoted_argument(std::string_view inner) {
    std::size_t k = 0;
    while (k < inner.size() &&
           (inner[k] == ' ' || inner[k] == '\t' || inner[k] == '\n' || inner[k] == '\r'))
        ++k;
    inner.remove_prefix(k);
    if (inner.size() < 2 || (inner[0] != '\'' && inner[0] != '"')) return std::nullopt;
    const auto close = inner.find(inner[0], 1);
    const auto arg =
        inner.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (arg.empty()) return std::nullopt;
    return std::string(arg);
}

bool is_dotnet_read_method(std::string_view m) {
    return in_list_icase(m,
                         {"OpenRead", "ReadLines", "ReadAllText", "ReadAllLines", "ReadAllBytes"});
}

bool is_dotnet_write_method(std::string_view m) {
    return in_list_icase(m, {"Copy", "Move", "Create", "CreateText", "WriteAllText",
                             "WriteAllLines", "WriteAllBytes", "AppendAllText", "AppendAllLines"});
}

// The pseudo program of a static file call, or none.
std::optional<std::string_view> dotnet_program(std::string_view word, std::size_t& paren) {
    if (word.size() <= 13 || word[0] != '[') return std::nullopt;
    const auto close = word.find("]::", 1);
    if (close == std::string_view::npos) return std::nullopt;
    const auto type = word.substr(1, close - 1);
    if (!in_list_icase(type, {"IO.File", "IO.Directory", "System.IO.File", "System.IO.Directory"}))
        return std::nullopt;
    paren = word.find('(', close + 3);
    if (paren == std::string_view::npos || paren == close + 3 || word.back() != ')')
        return std::nullopt;
    const auto method = word.substr(close + 3, paren - close - 3);
    if (is_dotnet_read_method(method)) return "__dotnet_read";
    if (text::ascii_iequals(method, "Delete")) return "__dotnet_delete";
    if (is_dotnet_write_method(method)) return "__dotnet_write";
    return std::nullopt;
}

bool is_posix_keyword(std::string_view w) {
    // `if`, `while` and `until` lead into the command they test, like `then` and `do`.
    return in_list(w, {"!", "do", "then", "else", "elif", "if", "while", "until"});
}

std::string join_words(const std::vector<ShellWord>& words, std::size_t from,
                       bool skip_command_flag) {
    std::string joined;
    for (std::size_t k = from; k < words.size(); ++k) {
        if (skip_command_flag && text::ascii_iequals(words[k].text, "-command")) continue;
        if (!joined.empty()) joined += ' ';
        joined += words[k].text;
    }
    return joined;
}

bool is_policy_variable(std::string_view name) { return name.starts_with("BRELK_CODE_"); }

// What `echo` prints, when its words are known and it turns no escapes into characters.
Stream echo_output(const std::vector<ShellWord>& args) {
    const Stream unknown{Stream::Kind::Unknown};
    std::size_t k = 0;
    bool newline = true;
    for (; k < args.size(); ++k) {
        const auto& a = args[k].text;
        if (a.size() < 2 || a[0] != '-' || a.find_first_not_of("neE", 1) != std::string::npos)
            break;
        if (a.find('e') != std::string::npos) return unknown;
        if (a.find('n') != std::string::npos) newline = false;
    }
    Stream out{Stream::Kind::Text};
    for (std::size_t first = k; k < args.size(); ++k) {
        if (args[k].dynamic || args[k].text.find('\\') != std::string::npos) return unknown;
        if (k > first) out.text += ' ';
        out.text += args[k].text;
    }
    if (newline) out.text += '\n';
    return out;
}

// What builtins that set, export or drop variables do to the script's state.
// `unset NAME` removes the variable (a later `NAME+=` starts afresh); `unset 'NAME[N]'`
// removes one element, and a later `NAME+=(...)` goes on after the highest one left.
void unset_variable(ShellScope& scope, const ShellWord& w) {
    if (w.dynamic) {
        for (auto& [n, v] : scope.vars) v = ShellScope::Value{{}, true};
        return;
    }
    const auto bracket = w.text.find('[');
    const std::string_view written = std::string_view(w.text).substr(0, bracket);
    const auto target = referenced_name(written, scope);
    if (target.empty()) {
        mark_unknown(scope, written);
        return;
    }
    ShellScope::Value removed;
    removed.unset = true;
    if (bracket == std::string::npos || !w.text.ends_with(']')) {
        scope.vars.insert_or_assign(std::string(target), removed);
        return;
    }
    const auto subscript =
        std::string_view(w.text).substr(bracket + 1, w.text.size() - bracket - 2);
    const auto it = scope.vars.find(target);
    if (subscript == "@" || subscript == "*") {
        scope.vars.insert_or_assign(std::string(target), removed);
        return;
    }
    if (it == scope.vars.end()) return;
    auto& v = it->second;
    const bool index = !subscript.empty() && subscript.size() <= 5 &&
                       std::all_of(subscript.begin(), subscript.end(), is_digit);
    if (!index || !v.choices.empty() || v.dynamic) {
        v = ShellScope::Value{{}, true, true};
        return;
    }
    std::size_t k = 0;
    for (const char ch : subscript) k = k * 10 + static_cast<std::size_t>(ch - '0');
    auto items = v.array ? v.items : std::vector<std::string>{v.text};
    if (k + 1 == items.size()) {
        items.pop_back();
    } else if (k < items.size()) {
        // A hole: the elements after it keep their places, which a dense list cannot hold.
        v = ShellScope::Value{{}, true, true};
        return;
    }
    if (items.empty()) {
        scope.vars.insert_or_assign(std::string(target), removed);
        return;
    }
    v.array = true;
    v.items = std::move(items);
    v.text = v.items.front();
}

void apply_variable_builtin(ShellCommand& c, ShellScope& scope) {
    const auto& p = c.program;
    if (p == "unset") {
        bool functions = false;
        for (const auto& a : c.args) {
            if (a.text == "-f") functions = true;
            if (a.text.starts_with('-')) continue;
            // Without IFS the shell splits at blanks again.
            if (!functions && a.text == "IFS")
                scope.vars.erase("IFS");
            else if (!functions)
                unset_variable(scope, a);
            c.env_removed.push_back(a);
        }
        return;
    }
    if (in_list(p, {"export", "declare", "typeset", "local", "readonly"})) {
        bool drops_export = false;  // `export -n`, `declare +x`
        bool reference = false;     // `declare -n ref=name`
        for (const auto& a : c.args) {
            if (a.text.starts_with('-') || a.text.starts_with('+')) {
                if ((p == "export" && a.text.starts_with('-') &&
                     a.text.find('n') != std::string::npos) ||
                    (a.text.starts_with('+') && a.text.find('x') != std::string::npos))
                    drops_export = true;
                if (p != "export" && a.text.starts_with('-') &&
                    a.text.find('n') != std::string::npos)
                    reference = true;
                if (p != "export" && a.text.starts_with('+') &&
                    a.text.find('n') != std::string::npos)
                    for (const auto& b : c.args)
                        scope.namerefs.erase(std::string(assignment_name(b)));
                continue;
            }
            if (reference) {
                const auto name = assignment_name(a);
                const auto eq = a.text.find('=');
                const auto target = eq == std::string::npos ? std::string() : a.text.substr(eq + 1);
                if (is_name(name))
                    scope.namerefs.insert_or_assign(
                        std::string(name), a.dynamic || !is_name(target) ? std::string() : target);
                continue;
            }
            if (a.text.find('=') != std::string::npos) {
                set_variable(scope, a);
                c.assignments.push_back(a);
            }
            if (drops_export) {
                ShellWord name = a;
                name.text = std::string(assignment_name(a));
                c.env_removed.push_back(std::move(name));
            } else if (a.dynamic && !is_name(assignment_name(a))) {
                c.env_removed.push_back(a);  // a name only known when it runs
            }
        }
        return;
    }
    if (p == "alias") {
        for (const auto& a : c.args) {
            const auto eq = a.text.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            scope.aliases.insert_or_assign(a.text.substr(0, eq),
                                           ShellScope::Value{a.text.substr(eq + 1), a.dynamic});
        }
        return;
    }
    if (p == "unalias") {
        for (const auto& a : c.args) {
            if (a.text == "-a")
                scope.aliases.clear();
            else
                scope.aliases.erase(a.text);
        }
        return;
    }
    if (p == "for" || p == "select") {
        if (c.args.empty()) return;
        const auto& name = c.args[0].text;
        if (p == "select" || c.args.size() < 2 || c.args[1].text != "in" ||
            c.args.size() - 2 > kMaxChoices) {
            mark_unknown(scope, name);
            return;
        }
        // The body runs with each word of the list in turn: a glob stands for
        // the paths it matches.
        std::vector<ShellScope::Value> values;
        for (std::size_t k = 2; k < c.args.size(); ++k) {
            const auto& a = c.args[k];
            ShellScope::Value v{a.text, a.dynamic};
            v.pattern = a.pattern || (!a.literal && path_glob::has_glob(a.text));
            v.digits = a.pattern && !a.dynamic && a.text == kDigitsPattern;
            add_choice(values, std::move(v));
        }
        if (values.empty()) return;
        const auto target = referenced_name(name, scope);
        if (!is_name(name) || target.empty()) {
            mark_unknown(scope, name);
            return;
        }
        scope.vars.insert_or_assign(std::string(target), one_of(std::move(values)));
        return;
    }
    if (p == "printf") {
        for (std::size_t k = 0; k + 1 < c.args.size(); ++k)
            if (c.args[k].text == "-v") mark_unknown(scope, c.args[k + 1].text);
        return;
    }
    // `hash -p path name` runs that file for the name; `enable -f file name`
    // loads a builtin of that name from a file.
    if (p == "hash" || p == "enable") {
        std::optional<ShellScope::Value> file;
        bool forget = false;
        for (std::size_t k = 0; k < c.args.size(); ++k) {
            const auto& a = c.args[k];
            if ((a.text == "-p" || a.text == "-f") && k + 1 < c.args.size()) {
                if ((a.text == "-p") == (p == "hash"))
                    file = ShellScope::Value{c.args[k + 1].text,
                                             c.args[k + 1].dynamic || p == "enable"};
                ++k;
            } else if (p == "hash" && a.text == "-r") {
                scope.hashed.clear();
            } else if (p == "hash" && a.text == "-d") {
                forget = true;
            } else if (a.text.starts_with('-')) {
            } else if (file) {
                scope.hashed.insert_or_assign(a.text, *file);
            } else if (forget) {
                scope.hashed.erase(a.text);
            } else if (a.dynamic) {
                for (auto& [n, v] : scope.hashed) v = ShellScope::Value{{}, true};
            }
        }
        return;
    }
    if (in_list(p, {"read", "mapfile", "readarray", "getopts"})) {
        for (std::size_t k = 0; k < c.args.size(); ++k) {
            const auto& a = c.args[k].text;
            if (a.starts_with('-')) {
                if (a.size() == 2 &&
                    std::string_view("adinNptuCc").find(a[1]) != std::string_view::npos)
                    ++k;
                continue;
            }
            mark_unknown(scope, a);
        }
    }
}

// One assignment as Bash reads it: a value read as code is judged as that code, a subscript
// as arithmetic, and `BASH_CMDS[name]` and `BASH_ALIASES[name]` are the hash table and the
// aliases by other names.
void judge_assignment(const ShellWord& a, ShellScope& scope, const Emitter& em, int depth) {
    const auto eq = a.text.find('=');
    if (eq == std::string::npos) return;
    const auto written = assignment_name(a);
    const auto bracket = written.find('[');
    const auto name = written.substr(0, bracket);
    judge_code_variable(name, a, scope, em, depth);
    if (bracket == std::string_view::npos || !written.ends_with(']')) return;
    const auto subscript = written.substr(bracket + 1, written.size() - bracket - 2);
    ShellScope::Value value{a.text.substr(eq + 1), a.dynamic};
    if (name == "BASH_CMDS") {
        scope.hashed.insert_or_assign(std::string(subscript), std::move(value));
    } else if (name == "BASH_ALIASES") {
        scope.aliases.insert_or_assign(std::string(subscript), std::move(value));
    } else if (!std::all_of(subscript.begin(), subscript.end(), is_digit)) {
        judge_arithmetic(subscript, scope, em, depth, false);
    }
}

// The words Bash reads as arithmetic: `let`'s, the operands of `[[ ... -eq ... ]]`, the
// subscripts of `unset` and `test -v`, and the reference `${!name}` follows.
void judge_arithmetic_words(const ShellCommand& c, ShellScope& scope, const Emitter& em,
                            int depth) {
    const auto& a = c.args;
    if (c.program == "let") {
        for (const auto& w : a) {
            if (w.dynamic) emit_unread_code("let", w.text, scope, em);
            judge_arithmetic(w.text, scope, em, depth, false);
        }
        return;
    }
    if (c.program == "[[") {
        for (std::size_t k = 1; k + 1 < a.size(); ++k) {
            if (!in_list(a[k].text, {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"})) continue;
            for (const auto* w : {&a[k - 1], &a[k + 1]}) {
                if (w->dynamic && !w->pattern) emit_unread_code("[[", w->text, scope, em);
                judge_arithmetic(w->text, scope, em, depth, false);
            }
        }
    }
    // `declare -i name=value` evaluates the value.
    if (in_list(c.program, {"declare", "typeset", "local"}) &&
        std::any_of(a.begin(), a.end(), [](const ShellWord& w) {
            return w.text.starts_with('-') && w.text.find('i') != std::string::npos;
        })) {
        for (const auto& w : a) {
            const auto eq = w.text.find('=');
            if (w.text.starts_with('-') || eq == std::string::npos) continue;
            if (w.dynamic) emit_unread_code(c.program, w.text, scope, em);
            judge_arithmetic(std::string_view(w.text).substr(eq + 1), scope, em, depth, false);
        }
    }
    if (in_list(c.program, {"unset", "[[", "test", "[", "printf", "read", "declare", "typeset",
                            "local", "export", "readonly"})) {
        for (const auto& w : a) {
            const auto open = w.text.find('[');
            if (open == std::string::npos || open == 0 || !w.text.ends_with(']') ||
                !is_name(std::string_view(w.text).substr(0, open)))
                continue;
            judge_arithmetic(std::string_view(w.text).substr(open + 1, w.text.size() - open - 2),
                             scope, em, depth, false);
        }
    }
}

// The variables with several possible values that a command's words refer to.
void add_choice_names(const ShellWord& w, const ShellScope& scope,
                      std::vector<std::string>& names) {
    for (const auto& e : w.elements) add_choice_names(e, scope, names);
    for (const auto& e : w.expansions) {
        auto ex = std::string_view(w.text).substr(e.start, e.length);
        if (ex.size() < 2 || ex[0] != '$') continue;
        ex.remove_prefix(ex[1] == '{' ? 2 : 1);
        std::size_t n = 0;
        while (n < ex.size() && is_name_char(ex[n])) ++n;
        const auto name = referenced_name(ex.substr(0, n), scope);
        if (!is_name(name)) continue;
        const auto it = scope.vars.find(name);
        if (it == scope.vars.end() || it->second.choices.empty()) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
}

// After a command ran once with each choice: a variable, folder or name that
// came out the same every time is that; one that differs holds one of them.
void merge_scopes(ShellScope& into, std::vector<ShellScope>& runs) {
    const std::string cwd = runs.front().cwd;
    bool cwd_dynamic = runs.front().cwd_dynamic;
    auto params = runs.front().params;
    for (const auto& r : runs) {
        if (r.cwd != cwd || r.cwd_dynamic) cwd_dynamic = true;
        if (r.params != params) params.reset();
    }
    into.cwd = cwd;
    into.cwd_dynamic = cwd_dynamic;
    into.params = std::move(params);
    merge_names(into, runs);
}

Stream finish_with_choices(const std::vector<std::string>& names,
                           const std::vector<ShellWord>& raw_words,
                           const std::vector<PendingRedirection>& raw_redirs, const Stream& piped,
                           ShellScope& scope, const Emitter& em, int depth) {
    std::size_t combos = 1;
    for (const auto& n : names) {
        combos *= scope.vars.at(n).choices.size();
        if (combos > kMaxChoices) break;
    }
    if (combos > kMaxChoices) {
        for (const auto& n : names) scope.vars.insert_or_assign(n, ShellScope::Value{{}, true});
        return finish_simple_command(raw_words, raw_redirs, piped, scope, em, depth);
    }
    std::vector<ShellScope> runs;
    std::optional<Stream> output;
    bool same_output = true;
    for (std::size_t i = 0; i < combos; ++i) {
        ShellScope run = scope;
        std::vector<ShellScope::Value> bound;
        std::size_t rest = i;
        for (const auto& n : names) {
            const auto& choices = scope.vars.at(n).choices;
            bound.push_back(choices[rest % choices.size()]);
            rest /= choices.size();
            run.vars.insert_or_assign(n, bound.back());
        }
        auto out = finish_simple_command(raw_words, raw_redirs, piped, run, em, depth);
        // A variable the command did not set keeps all its choices.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (const auto it = run.vars.find(names[k]);
                it != run.vars.end() && it->second == bound[k])
                it->second = scope.vars.at(names[k]);
        if (!output)
            output = out;
        else
            same_output = same_output && out.kind == Stream::Kind::Text &&
                          output->kind == Stream::Kind::Text && out.text == output->text;
        runs.push_back(std::move(run));
    }
    merge_scopes(scope, runs);
    if (!same_output || !output) return Stream{Stream::Kind::Unknown};
    return *output;
}

// A command word that Bash expands as a pattern (`r*`, `/usr/bin/r?`) names a
// program only known when it runs.
bool names_unknown_program(const ShellWord& w) {
    if (w.dynamic || w.pattern) return true;
    if (w.literal || w.text == "[" || w.text == "[[") return false;
    return w.text.find_first_of("*?") != std::string::npos ||
           (w.text.find('[') != std::string::npos && w.text.find(']') != std::string::npos);
}

// The command `cmake -E` runs for a tool that changes files, as the program
// that does the same.
std::optional<std::vector<ShellWord>> cmake_tool_words(const std::vector<ShellWord>& args,
                                                       ShellScope& scope) {
    std::size_t k = 0;
    while (k < args.size() && args[k].text != "-E") ++k;
    if (k + 1 >= args.size()) return std::nullopt;
    const auto& tool = args[k + 1].text;
    auto rest = words_from(args, k + 2);
    auto with = [&](std::initializer_list<std::string_view> head) {
        std::vector<ShellWord> words;
        for (const auto h : head) words.push_back(ShellWord{.text = std::string(h)});
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    };
    if (tool == "rm" || tool == "remove") return with({"rm"});
    if (tool == "remove_directory") return with({"rm", "-r", "-f", "--"});
    if (tool == "rename") return with({"mv", "--"});
    if (tool == "copy" || tool == "copy_if_different") return with({"cp", "--"});
    if (tool == "copy_directory" || tool == "copy_directory_if_different")
        return with({"cp", "-r", "--"});
    if (tool == "make_directory") return with({"mkdir", "-p", "--"});
    if (tool == "touch" || tool == "touch_nocreate") return with({"touch", "--"});
    if (tool == "create_symlink") return with({"ln", "-s", "--"});
    if (tool == "create_hardlink") return with({"ln", "--"});
    if (in_list(tool, {"tar", "env", "time", "cat", "true", "false", "echo"})) return with({tool});
    if (tool == "chdir" && !rest.empty()) {
        apply_cd({rest.front()}, scope);
        rest.erase(rest.begin());
        return rest;
    }
    return std::nullopt;
}

// `npx`, `npm exec`, `pnpm exec|dlx`, `yarn dlx|exec`, `bunx`: the index of the
// command they run (or of their `-c` script, with `script` set); none for other uses.
std::optional<std::size_t> package_runner_command(std::string_view program,
                                                  const std::vector<ShellWord>& args,
                                                  bool& script) {
    std::size_t k = 0;
    if (in_list(program, {"npm", "pnpm", "yarn", "bun"})) {
        while (k < args.size() && args[k].text.starts_with('-')) ++k;
        if (k >= args.size() || !in_list(args[k].text, {"exec", "x", "dlx"})) return std::nullopt;
        ++k;
    } else if (!in_list(program, {"npx", "bunx", "pnpx"})) {
        return std::nullopt;
    }
    for (; k < args.size(); ++k) {
        const auto& a = args[k].text;
        if (a == "--") return k + 1;
        if (a == "-c" || a == "--call") {
            script = true;
            return k + 1;
        }
        if (in_list(a, {"-p", "--package", "-w", "--workspace"})) {
            ++k;
            continue;
        }
        if (!a.starts_with('-')) return k;
    }
    return std::nullopt;
}

}  // namespace

void restore_names(ShellScope& into, const ShellScope& from) {
    into.vars = from.vars;
    into.aliases = from.aliases;
    into.git_aliases = from.git_aliases;
    into.hashed = from.hashed;
    into.namerefs = from.namerefs;
    into.functions = from.functions;
}

void merge_names(ShellScope& into, std::vector<ShellScope>& runs) {
    if (runs.empty()) return;
    auto merge_values = [&](auto member) {
        auto& out = into.*member;
        out = runs.front().*member;
        std::vector<std::string> names;
        for (const auto& r : runs)
            for (const auto& [n, v] : r.*member) names.push_back(n);
        for (const auto& n : names) {
            std::vector<ShellScope::Value> values;
            for (const auto& r : runs) {
                const auto it = (r.*member).find(n);
                add_choice(values,
                           it == (r.*member).end() ? ShellScope::Value{{}, true} : it->second);
            }
            out.insert_or_assign(n, one_of(std::move(values)));
        }
    };
    merge_values(&ShellScope::vars);
    for (auto member : {&ShellScope::aliases, &ShellScope::git_aliases, &ShellScope::hashed}) {
        merge_values(member);
        for (auto& [n, v] : into.*member)
            if (!v.choices.empty()) v = ShellScope::Value{{}, true};
    }
    into.namerefs = runs.front().namerefs;
    into.functions = runs.front().functions;
    for (const auto& r : runs) {
        for (const auto& [n, target] : r.namerefs)
            if (const auto it = into.namerefs.find(n);
                it == into.namerefs.end() || it->second != target)
                into.namerefs.insert_or_assign(n, std::string());
        for (const auto& [n, body] : r.functions)
            if (const auto it = into.functions.find(n);
                it == into.functions.end() || it->second != body)
                into.functions.insert_or_assign(n, "\"$__function_body\"");
    }
}

void forget_assigned(std::string_view t, ShellScope& scope) {
    for (auto at = t.find("${"); at != std::string_view::npos; at = t.find("${", at + 2)) {
        std::size_t n = at + 2;
        while (n < t.size() && is_name_char(t[n])) ++n;
        const auto rest = t.substr(n);
        if (rest.starts_with(":=") || rest.starts_with('='))
            mark_unknown(scope, t.substr(at + 2, n - at - 2));
    }
}

namespace {

// The command's words resolved against the script's state; PowerShell's stay as written.
std::vector<ShellWord> resolve_command_words(std::vector<ShellWord> raw_words, bool posix,
                                             ShellScope& scope) {
    std::vector<ShellWord> words;
    words.reserve(raw_words.size());
    for (auto& w : raw_words) {
        if (posix) {
            if (!w.expansions.empty()) apply_assigning_expansions(w, scope);
            resolve_word(std::move(w), scope, words);
        } else {
            words.push_back(std::move(w));
        }
    }
    return words;
}

// The command's redirections resolved into `redirs`; returns what the command
// reads: an input redirection takes the place of a pipe.
Stream resolve_redirections(std::vector<PendingRedirection> raw_redirs, Stream piped, bool posix,
                            ShellScope& scope, std::vector<Redirection>& redirs) {
    const Stream unknown{Stream::Kind::Unknown};
    Stream input = std::move(piped);
    for (auto& r : raw_redirs) {
        if (!r.write) {
            input = unknown;
            if (r.here_string && posix) {
                std::vector<ShellWord> one;
                resolve_word(r.word, scope, one);
                if (one.size() == 1 && !one.front().dynamic)
                    input = Stream{.kind = Stream::Kind::Text, .text = one.front().text + "\n"};
            }
        }
        if (r.here) continue;
        std::vector<ShellWord> one;
        resolve_word(std::move(r.word), scope, one);
        for (auto& w : one) redirs.push_back({std::move(w.text), r.write, w.dynamic});
    }
    return input;
}

// Where the command word stands after the assignments and keywords before it.
struct CommandStart {
    std::size_t idx = 0;
    std::vector<ShellWord> assignments;
    bool unreadable = false;  // a PowerShell assignment of a quoted text
};

CommandStart find_command_word(const std::vector<ShellWord>& words, bool posix) {
    CommandStart start;
    std::size_t& idx = start.idx;
    if (posix) {
        while (idx < words.size()) {
            const auto& w = words[idx];
            const bool plain_assignment = !w.quoted && w.text.find('=') != std::string::npos &&
                                          w.text.find('=') > 0 &&
                                          is_assignment_name(assignment_name(w));
            if (plain_assignment || w.assignment) {
                start.assignments.push_back(w);
                ++idx;
                continue;
            }
            if (is_posix_keyword(w.text)) {
                ++idx;
                continue;
            }
            break;
        }
    } else {
        if (words.size() >= 3 && words[0].text.starts_with('$') &&
            (words[1].text == "=" || words[1].text == "+=")) {
            if (words[2].quoted) {
                start.unreadable = true;
                return start;
            }
            idx = 2;
        } else {
            while (idx < words.size() &&
                   in_list(words[idx].text, {"if", "try", "else", "catch", "elseif", "finally"}))
                ++idx;
        }
    }
    return start;
}

// Assignments alone set shell variables for the rest of the script.
void finish_assignments(std::vector<ShellWord> assignments, std::vector<Redirection> redirs,
                        ShellScope& scope, const Emitter& em, int depth) {
    const bool touches_policy =
        std::any_of(assignments.begin(), assignments.end(),
                    [](const ShellWord& a) { return is_policy_variable(assignment_name(a)); });
    for (const auto& a : assignments) judge_assignment(a, scope, em, depth);
    for (const auto& a : assignments) set_variable(scope, a);
    if (!redirs.empty() || touches_policy) {
        ShellCommand c{.redirections = std::move(redirs)};
        if (touches_policy) c.assignments = std::move(assignments);
        emit(std::move(c), scope, em);
    }
}

// A static .NET file call (`[IO.File]::ReadAllText('x')`) as its pseudo program;
// false when the word is none.
bool emit_dotnet_call(const ShellWord& word, const std::vector<Redirection>& redirs,
                      const Emitter& em) {
    std::size_t paren = 0;
    const auto pseudo = dotnet_program(word.text, paren);
    if (!pseudo) return false;
    ShellCommand cmd{std::string(*pseudo), word.text, {}, redirs};
    const auto inner = std::string_view(word.text).substr(paren + 1, word.text.size() - paren - 2);
    if (auto arg = first_quoted_argument(inner))
        cmd.args.push_back(ShellWord{std::move(*arg), true, false});
    em.out.push_back(std::move(cmd));
    return true;
}

// The command as it was appended to `em.out`, for what it goes on to run.
struct AppendedCommand {
    std::size_t self;
    const std::string& program;
    const ShellWord& word;  // the command word as written
    bool posix;
    bool plain_name;   // a name without a slash, looked up as a function or in the hash table
    bool input_given;  // the input comes from a file or here-text rather than a pipe
    ShellDialect dialect;
    ShellScope& scope;
    const Emitter& em;
    int depth;

    // Read afresh each time: the commands it runs are appended to the same list.
    const std::vector<ShellWord>& args() const { return em.out[self].args; }
};

// What the command prints, when the script says so plainly: a static `echo`, the
// listings of `ls` and `git ls-files` (the paths they print, as patterns) and
// `cat` of a known text.
Stream printed_output(const AppendedCommand& c, const Stream& input) {
    const auto& program = c.program;
    Stream output{Stream::Kind::Unknown};
    if (c.posix && program == "echo") output = echo_output(c.args());
    if (c.posix && (program == "ls" || program == "git") && !c.em.out[c.self].cwd_dynamic) {
        if (const auto listed =
                program == "ls" ? ls_output(c.args()) : git_ls_files_output(c.args())) {
            output = Stream{Stream::Kind::Paths};
            for (std::size_t at = 0; at <= listed->text.size();) {
                auto end = listed->text.find('\n', at);
                if (end == std::string::npos) end = listed->text.size();
                output.paths.push_back(
                    ShellWord{.text = listed->text.substr(at, end - at), .pattern = true});
                at = end + 1;
            }
        }
    }
    if (c.posix && program == "cat" && c.args().empty() && input.kind == Stream::Kind::Text)
        output = input;
    return output;
}

// `cd`, `pushd` and `popd` move the script to another folder; false for any other command.
bool change_folder(const AppendedCommand& c) {
    auto& scope = c.scope;
    if (c.posix && (c.program == "cd" || c.program == "pushd")) {
        const auto& cmd = c.em.out[c.self];
        apply_cd(cmd.args, scope);
        // CDPATH can send a plain name anywhere.
        const bool cdpath =
            scope.vars.contains("CDPATH") ||
            std::any_of(cmd.assignments.begin(), cmd.assignments.end(),
                        [](const ShellWord& a) { return assignment_name(a) == "CDPATH"; });
        const auto first = std::find_if(cmd.args.begin(), cmd.args.end(), [](const ShellWord& a) {
            return !a.text.starts_with('-') || a.text == "-";
        });
        if (cdpath && first != cmd.args.end() && !starts_like_absolute(first->text) &&
            !first->text.starts_with("./") && !first->text.starts_with("../") &&
            first->text != "." && first->text != "..")
            scope.cwd_dynamic = true;
        return true;
    }
    if (c.posix && c.program == "popd") {
        scope.cwd_dynamic = true;
        return true;
    }
    return false;
}

// A function runs its body here, with the command's words as its parameters;
// false when the command names no function.
bool call_function(const AppendedCommand& c) {
    if (!c.plain_name || c.em.out[c.self].program_dynamic) return false;
    const auto f = c.scope.functions.find(c.word.text);
    if (f == c.scope.functions.end()) return false;
    const std::string body = f->second;
    if (c.em.out.size() > kMaxFunctionCommands) {
        emit_unknown_script(c.program, "(" + c.program + ")", c.scope, c.em);
        return true;
    }
    std::vector<ShellScope::Value> params{{c.word.text}};
    for (const auto& a : c.args()) params.push_back({a.text, a.dynamic});
    auto saved = std::exchange(c.scope.params, std::move(params));
    scan(body, ShellDialect::Posix, c.em.out, c.depth + 1, c.em.notes, c.scope);
    c.scope.params = std::move(saved);
    return true;
}

// `trap ACTION SIGNAL...` runs ACTION later: judged here as a command of its
// own, with the variables and folder it may meet then only known when it runs.
void run_trap_action(const AppendedCommand& c) {
    const auto a = c.args();
    std::size_t k = 0;
    while (k < a.size() && a[k].text.size() > 1 && a[k].text.starts_with('-')) {
        if (a[k++].text == "--") break;
    }
    if (a.size() >= k + 2 && a[k].text != "-") {
        if (a[k].dynamic) emit_unknown_script(c.program, "(trap " + a[k].text + ")", c.scope, c.em);
        ShellScope later = c.scope;
        for (auto& [n, v] : later.vars) v = ShellScope::Value{{}, true};
        later.cwd_dynamic = true;
        scan(a[k].text, ShellDialect::Posix, c.em.out, c.depth + 1, c.em.notes, later);
    }
}

// `source FILE` and `. FILE`: a script named only when it runs, or read from a pipe
// (`source <(...)`), is text made at run time.
void source_script(const AppendedCommand& c) {
    auto& scope = c.scope;
    const auto& a = c.args();
    const std::size_t k = !a.empty() && a.front().text == "--" ? 1 : 0;
    if (k < a.size() && script_made_at_run_time(a[k], c.input_given))
        emit_unknown_script(c.program, "(" + c.program + " " + a[k].text + ")", scope, c.em);
    // The file may set any variable, the folders' names and IFS among them.
    for (auto& [n, v] : scope.vars) v = ShellScope::Value{{}, true};
    for (const char* n : {"HOME", "TMPDIR", "BRELK_SCRATCH", "IFS"})
        scope.vars.insert_or_assign(n, ShellScope::Value{{}, true});
}

// Shell wrappers: the inline script of `bash -c`, `pwsh -Command`, `cmd /c`;
// false when the command is no shell or runs none.
bool run_shell_script(const AppendedCommand& c) {
    const auto& program = c.program;
    std::optional<ShellDialect> inner;
    if (is_shell(program))
        inner = ShellDialect::Posix;
    else if (in_list(program, {"pwsh", "powershell"}))
        inner = ShellDialect::PowerShell;
    else if (program == "cmd")
        inner = c.dialect;
    if (inner && *inner == ShellDialect::Posix && program != "cmd") {
        const auto a = c.em.out[c.self].args;
        const auto s = posix_inline_script(a);
        if (s && s->script) {
            run_inline_script(*s->script, std::move(s->params), c.scope, c.em, c.depth + 1);
        } else if (s && s->file) {
            if (script_made_at_run_time(*s->file, c.input_given))
                emit_unknown_script(program, "(" + program + " " + s->file->text + ")", c.scope,
                                    c.em);
        } else if (s && !c.input_given) {
            // `... | sh`: the script arrives through a pipe and is only known when it runs.
            // Any command with any words may come of it.
            emit(ShellCommand{.program = program,
                              .command_word = "(" + program + " input)",
                              .args = {ShellWord{.dynamic = true}},
                              .program_dynamic = true},
                 c.scope, c.em);
        }
        return true;
    }
    if (inner && c.args().size() >= 2) {
        const auto a = c.em.out[c.self].args;
        for (std::size_t k = 0; k + 1 < a.size(); ++k) {
            const auto& t = a[k].text;
            bool flag = false;
            if (program == "pwsh" || program == "powershell")
                flag = in_list_icase(t, {"-c", "-command"});
            else
                flag = in_list_icase(t, {"/c", "/k"});
            if (flag) {
                ShellScope child = child_shell_scope(c.scope, {});
                scan(a[k + 1].text, *inner, c.em.out, c.depth + 1, c.em.notes, child);
                break;
            }
        }
        return true;
    }
    return false;
}

// `eval` and `Invoke-Expression` run their arguments as a script; false for any other command.
bool run_evaluated_script(const AppendedCommand& c) {
    const auto& program = c.program;
    if (c.args().empty() ||
        !(program == "eval" || program == "iex" || program == "invoke-expression"))
        return false;
    const auto script = join_words(c.args(), 0, program != "eval");
    const bool made_at_run_time =
        std::any_of(c.args().begin(), c.args().end(), [](const ShellWord& w) { return w.dynamic; });
    if (made_at_run_time)
        emit_unknown_script(program, "(" + program + " " + script + ")", c.scope, c.em);
    scan(script, c.dialect, c.em.out, c.depth + 1, c.em.notes, c.scope);
    return true;
}

// Build tools and package runners that delete or change files or run commands:
// judged as the command that does the same. False for any other command.
bool run_tool_command(const AppendedCommand& c) {
    const auto& program = c.program;
    if (c.posix && program == "cmake") {
        ShellScope tool = c.scope;
        if (auto words = cmake_tool_words(c.args(), tool); words && !words->empty())
            finish_simple_command(std::move(*words), {}, Stream{}, tool, c.em, c.depth + 1);
        return true;
    }
    if (c.posix && in_list(program, {"rimraf", "del-cli", "trash", "trash-put"})) {
        ShellCommand rm{.program = "rm", .command_word = program};
        rm.args = {ShellWord{.text = "-r"}, ShellWord{.text = "-f"}, ShellWord{.text = "--"}};
        for (const auto& a : c.args())
            if (!a.text.starts_with('-') || a.dynamic) rm.args.push_back(a);
        emit(std::move(rm), c.scope, c.em);
        return true;
    }
    bool script = false;
    if (const auto k = c.posix ? package_runner_command(program, c.args(), script) : std::nullopt;
        k && *k < c.args().size()) {
        const auto a = c.em.out[c.self].args;
        if (script)
            run_inline_script(a[*k], {{program}}, c.scope, c.em, c.depth + 1);
        else {
            ShellScope runner = c.scope;
            finish_simple_command(words_from(a, *k), {}, Stream{}, runner, c.em, c.depth + 1);
        }
        return true;
    }
    return false;
}

}  // namespace

Stream finish_simple_command(std::vector<ShellWord> raw_words,
                             std::vector<PendingRedirection> raw_redirs, Stream piped,
                             ShellScope& scope, const Emitter& em, int depth) {
    const Stream unknown{Stream::Kind::Unknown};
    if (raw_words.empty() && raw_redirs.empty()) return unknown;
    const ShellDialect dialect = em.dialect;
    const bool posix = dialect == ShellDialect::Posix;
    if (posix && !scope.vars.empty()) {
        // A variable that holds one of several values: the command runs with each.
        std::vector<std::string> names;
        for (const auto& w : raw_words) add_choice_names(w, scope, names);
        for (const auto& r : raw_redirs) add_choice_names(r.word, scope, names);
        if (!names.empty())
            return finish_with_choices(names, raw_words, raw_redirs, piped, scope, em, depth);
    }
    std::vector<ShellWord> words = resolve_command_words(std::move(raw_words), posix, scope);
    std::vector<Redirection> redirs;
    Stream input =
        resolve_redirections(std::move(raw_redirs), std::move(piped), posix, scope, redirs);
    const bool input_given = input.kind != Stream::Kind::Inherited && !input.piped;

    auto start = find_command_word(words, posix);
    if (start.unreadable) return unknown;
    std::size_t idx = start.idx;
    if (idx >= words.size()) {
        finish_assignments(std::move(start.assignments), std::move(redirs), scope, em, depth);
        return unknown;
    }
    if (dialect == ShellDialect::PowerShell && words[idx].text == "&" && idx + 1 < words.size())
        ++idx;

    const ShellWord& word = words[idx];
    if (dialect == ShellDialect::PowerShell && emit_dotnet_call(word, redirs, em)) return unknown;

    ShellCommand cmd{program_name(word.text), word.text, words_from(words, idx + 1),
                     std::move(redirs)};
    cmd.program_dynamic = posix ? names_unknown_program(word) : word.dynamic;
    const bool plain_name = posix && !word.quoted && word.text.find('/') == std::string::npos;
    if (plain_name) {
        if (const auto h = scope.hashed.find(word.text); h != scope.hashed.end()) {
            cmd.program = program_name(h->second.text);
            cmd.program_dynamic = cmd.program_dynamic || h->second.dynamic;
        }
    }
    cmd.assignments = std::move(start.assignments);
    cmd.cwd = scope.cwd;
    cmd.cwd_dynamic = scope.cwd_dynamic;
    const std::string program = cmd.program;
    if (posix) apply_variable_builtin(cmd, scope);
    if (posix) {
        // What the command sets that a program or Bash reads as code, and what its options run.
        for (const auto& a : cmd.assignments) judge_assignment(a, scope, em, depth);
        run_carried_commands(cmd, scope, em, depth);
        if (is_shell(program)) source_startup_files(cmd, scope, em);
        judge_arithmetic_words(cmd, scope, em, depth);
    }
    const std::size_t self = em.out.size();
    em.out.push_back(std::move(cmd));
    const AppendedCommand appended{self,        program, word,  posix, plain_name,
                                   input_given, dialect, scope, em,    depth};
    if (program == "git") expand_git_alias(self, scope, em, depth);
    Stream output = printed_output(appended, input);

    if (change_folder(appended) || call_function(appended)) return unknown;
    if (posix && program == "trap") {
        run_trap_action(appended);
        return unknown;
    }
    // `coproc COMMAND` runs the command beside the script.
    if (posix && program == "coproc") {
        ShellScope beside = scope;
        finish_simple_command(words_from(appended.args(), 0), {}, Stream{}, beside, em, depth + 1);
        return unknown;
    }
    if (posix && (program == "source" || program == ".")) {
        source_script(appended);
        return output;
    }
    if (run_shell_script(appended) || run_evaluated_script(appended)) return output;
    if (posix && program == "find") {
        const auto a = em.out[self].args;
        return unwrap_find(a, scope, em, depth);
    }
    if (run_tool_command(appended)) return output;

    // Prefix commands run the command that follows their options.
    if (const auto* syntax = wrapper_of(program)) {
        ShellCommand copy = em.out[self];
        auto wrapped = unwrap_wrapper(*syntax, copy, std::move(input), scope, em, depth);
        em.out[self].env_removed = std::move(copy.env_removed);
        em.out[self].env_cleared = copy.env_cleared;
        em.out[self].assignments = std::move(copy.assignments);
        em.out[self].redirections = std::move(copy.redirections);
        return wrapped;
    }
    return output;
}

}  // namespace brelk::policy::shell_tokenizer::detail
