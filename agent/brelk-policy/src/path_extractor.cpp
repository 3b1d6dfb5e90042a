#include "brelk/policy/path_extractor.hpp"

#include <algorithm>
#include <optional>

#include "brelk/contracts/text.hpp"
#include "brelk/policy/path_glob.hpp"

namespace brelk::policy::path_extractor {
namespace text = contracts::text;
using shell_tokenizer::ShellCommand;
using shell_tokenizer::ShellWord;

namespace {

using Args = std::vector<ShellWord>;

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) noexcept {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool option_takes_value(std::string_view arg) {
    const auto a = text::ascii_lowercase(arg);
    return in_list(a, {"-a", "-b", "-c", "-d", "-g", "-h", "-j", "-k", "-m", "-n", "-p", "-s", "-t", "-tail",
                       "-last", "--key", "--grep", "--glob", "--type", "--data", "-value", "-first", "-depth",
                       "--title", "--detail", "--filter", "--format", "--pretty", "--author", "--header",
                       "-context", "-include", "-exclude", "--message", "--summary", "--pattern", "--threads",
                       "-encoding", "-itemtype", "--encoding", "-delimiter", "-readcount", "-max-count",
                       "--max-count", "-totalcount", "-inputobject"});
}

bool is_path_option(std::string_view arg) {
    const auto a = text::ascii_lowercase(arg);
    return in_list(a, {"-o", "-f", "-path", "--file", "-outfile", "--output", "-filepath", "-literalpath",
                       "-destination"});
}

// The standard streams and the pipes Bash opens for a process substitution
// (`/dev/fd/63`) are no files a command could change or leak.
bool is_stream(std::string_view t) {
    if (t == "/dev/stdin" || t == "/dev/stdout" || t == "/dev/stderr") return true;
    if (!t.starts_with("/dev/fd/") || t.size() == 8) return false;
    return std::all_of(t.begin() + 8, t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path written relative to the folder a `cd` earlier in the script moved to.
bool is_relative(std::string_view t) {
    return !t.empty() && !t.starts_with('/') && !t.starts_with('~') && !t.starts_with('$') &&
           t.find("://") == std::string_view::npos;
}

class Targets {
public:
    Targets(std::vector<PathTarget>& out, const ShellCommand& c) : out_(out), c_(c) {}
    // Argument target: trimmed; empty texts, null devices and streams are
    // skipped. An empty word only known when the command runs (what xargs
    // reads from its input) stays: it may name any path.
    void push(std::string_view raw, bool write, bool del, bool dynamic = false) {
        const auto t = text::trim(raw);
        if (t.empty() ? !dynamic : path_glob::is_null_device(t) || is_stream(t)) return;
        add(t, write, del, dynamic);
    }
    void push(const ShellWord& w, bool write, bool del) { push(w.text, write, del, w.dynamic); }
    void push_raw(std::string_view t, bool write, bool del) { out_.push_back({std::string(t), write, del}); }
    void add(std::string_view t, bool write, bool del, bool dynamic) {
        if (is_relative(t) && (c_.cwd_dynamic || !c_.cwd.empty())) {
            out_.push_back({c_.cwd_dynamic ? std::string(t) : c_.cwd + "/" + std::string(t), write, del,
                            dynamic || c_.cwd_dynamic});
            return;
        }
        out_.push_back({std::string(t), write, del, dynamic});
    }

private:
    std::vector<PathTarget>& out_;
    const ShellCommand& c_;
};

// `values_are_operands`: options never take the next argument as a value, so
// `mkdir -p /x`, `tee -a f` and `rm -d dir` still report the paths they change.
void positional_targets(const Args& args, Targets& t, bool write, bool del, bool ps_params,
                        bool values_are_operands = false) {
    bool options_done = false;
    bool operand_taken = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i].text;
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && a.starts_with('-')) {
            const auto sep = a.find_first_of("=:", 2);
            if (sep != std::string::npos && sep + 1 < a.size()) {
                if (is_path_option(std::string_view(a).substr(0, sep))) {
                    t.push(std::string_view(a).substr(sep + 1), write, del, args[i].dynamic);
                    operand_taken = true;
                }
                continue;
            }
            if (is_path_option(a) && i + 1 < args.size()) {
                t.push(args[++i], write, del);
                operand_taken = true;
            } else if (!values_are_operands && option_takes_value(a) && i + 1 < args.size()) {
                ++i;
            }
            continue;
        }
        if (!ps_params) {
            t.push(args[i], write, del);
        } else if (!operand_taken) {
            t.push(args[i], write, del);
            operand_taken = true;
        }
    }
}

void copy_move_targets(const Args& args, Targets& t, bool move) {
    bool destination_given = false;
    std::vector<const ShellWord*> operands;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i].text;
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && a.starts_with('-')) {
            if (a == "-t" || a == "--target-directory" || text::ascii_iequals(a, "-destination") ||
                text::ascii_iequals(a, "-newname")) {
                if (i + 1 < args.size()) {
                    t.push(args[++i], true, false);
                    destination_given = true;
                }
            } else if (text::ascii_iequals(a, "-path") || text::ascii_iequals(a, "-literalpath")) {
                if (i + 1 < args.size()) t.push(args[++i], move, move);
            }
            // Other options stand alone: `cp -a src dst` and `ln -s target link`
            // keep both operands.
            continue;
        }
        operands.push_back(&args[i]);
    }
    if (destination_given || operands.size() == 1) {
        for (const auto* o : operands) t.push(*o, move, move);
    } else if (operands.size() >= 2) {
        for (std::size_t k = 0; k + 1 < operands.size(); ++k) t.push(*operands[k], move, move);
        t.push(*operands.back(), true, false);
    }
}

void mode_then_targets(const Args& args, Targets& t) {
    bool options_done = false;
    bool mode_seen = false;
    for (const auto& w : args) {
        const auto& a = w.text;
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && a.starts_with('-')) continue;
        if (!mode_seen) {
            mode_seen = true;
            continue;
        }
        t.push(w, true, false);
    }
}

void dd_targets(const Args& args, Targets& t) {
    for (const auto& w : args) {
        const auto& a = w.text;
        if (a.size() > 2 && text::ascii_istarts_with(a, "of="))
            t.push(std::string_view(a).substr(3), true, false, w.dynamic);
        else if (a.size() > 2 && text::ascii_istarts_with(a, "if="))
            t.push(std::string_view(a).substr(3), false, false, w.dynamic);
    }
}

void sed_targets(const Args& args, Targets& t) {
    bool in_place = false;
    bool script_given = false;
    std::vector<const ShellWord*> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i].text;
        if (a.starts_with("-i") || a == "--in-place" || a.starts_with("--in-place=")) {
            in_place = true;
        } else if ((a == "-e" || a == "--expression") && i + 1 < args.size()) {
            ++i;
            script_given = true;
        } else if ((a == "-f" || a == "--file") && i + 1 < args.size()) {
            t.push(args[++i], false, false);
            script_given = true;
        } else if (a.starts_with('-')) {
        } else {
            operands.push_back(&args[i]);
        }
    }
    for (std::size_t k = script_given ? 0 : 1; k < operands.size(); ++k) t.push(*operands[k], in_place, false);
}

void download_targets(const Args& args, Targets& t) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i].text;
        if (a == "-o" || a == "-O" || a == "--output" || text::ascii_iequals(a, "-outfile")) {
            if (i + 1 < args.size()) t.push(args[++i], true, false);
        }
    }
}

void search_targets(const Args& args, Targets& t) {
    bool given = false;
    bool options_done = false;
    std::vector<const ShellWord*> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i].text;
        if (options_done || a.empty()) {
            operands.push_back(&args[i]);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "-e" || a == "--regexp" || text::ascii_iequals(a, "-pattern")) {
            given = true;
            if (i + 1 < args.size()) ++i;
        } else if ((a == "-f" || a == "--file") && i + 1 < args.size()) {
            t.push(args[++i], false, false);
            given = true;
        } else if ((text::ascii_iequals(a, "-path") || text::ascii_iequals(a, "-literalpath")) && i + 1 < args.size()) {
            t.push(args[++i], false, false);
            given = true;
        } else if (a.starts_with('-')) {
            if (option_takes_value(a) && i + 1 < args.size()) ++i;
        } else {
            operands.push_back(&args[i]);
        }
    }
    for (std::size_t k = given ? 0 : 1; k < operands.size(); ++k) t.push(*operands[k], false, false);
}

bool looks_like_path(std::string_view a) {
    if (a.find("://") != std::string_view::npos) return false;
    if (a.find('/') != std::string_view::npos || a.find('\\') != std::string_view::npos || a.starts_with('~'))
        return true;
    if (a.size() >= 5 && (a.starts_with("$HOME") || text::ascii_istarts_with(a, "$env:"))) return true;
    const auto lower = text::to_lower(a);
    return lower == ".env" || lower.starts_with(".env.") || lower.ends_with(".pem") || lower.ends_with(".key");
}

void default_targets(const Args& args, Targets& t) {
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i].text;
        if (a.empty()) continue;
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && a.starts_with('-')) {
            if (option_takes_value(a) && i + 1 < args.size()) ++i;
            else if (is_path_option(a) && i + 1 < args.size()) t.push(args[++i], false, false);
            continue;
        }
        if (looks_like_path(a)) t.push(args[i], false, false);
    }
}

}  // namespace

std::vector<PathTarget> extract_targets(const ShellCommand& c) {
    std::vector<PathTarget> out;
    Targets t(out, c);
    for (const auto& r : c.redirections)
        if (!path_glob::is_null_device(r.target) && !is_stream(r.target)) t.add(r.target, r.write, false, r.dynamic);
    const auto& p = c.program;
    const auto& args = c.args;
    // The shell's variable builtins name variables, never files.
    if (p.empty() || in_list(p, {"echo", "true", "false", "printf", "write-host", "write-output", "write-error",
                                 "write-debug", "write-warning", "write-verbose", "export", "declare", "typeset",
                                 "local", "readonly", "unset"})) {
        return out;
    }
    if (in_list(p, {".", "source", "cat", "type", "gc", "get-content", "head", "tail", "less", "more", "wc", "nl",
                    "jq", "yq", "tr", "cut", "sort", "uniq", "diff", "stat", "file", "xxd", "base64", "strings",
                    "hexdump", "ls", "dir", "gi", "get-item", "gci", "get-childitem", "find", "fd", "test-path",
                    "resolve-path", "get-filehash"})) {
        positional_targets(args, t, false, false, false);
        if (p == "find") {
            // find writes the files named by its -fprint family of actions.
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (in_list(args[i].text, {"-fprint", "-fprint0", "-fprintf", "-fls"})) t.push(args[++i], true, false);
        }
    } else if (in_list(p, {"md", "mkdir", "touch", "truncate", "tee"})) {
        positional_targets(args, t, true, false, false, true);
    } else if (in_list(p, {"sc", "set-content", "ac", "add-content", "clc", "clear-content", "ni", "new-item",
                           "out-file", "tee-object", "export-csv", "export-clixml"})) {
        positional_targets(args, t, true, false, true);
    } else if (in_list(p, {"rm", "ri", "rd", "del", "erase", "rmdir", "unlink", "remove-item"})) {
        positional_targets(args, t, true, true, false, true);
    } else if (in_list(p, {"cp", "cpi", "copy", "copy-item", "ln", "install"})) {
        copy_move_targets(args, t, false);
    } else if (in_list(p, {"mv", "mi", "move", "move-item", "ren", "rni", "rename-item"})) {
        copy_move_targets(args, t, true);
    } else if (in_list(p, {"chmod", "chown"})) {
        mode_then_targets(args, t);
    } else if (p == "dd") {
        dd_targets(args, t);
    } else if (p == "sed") {
        sed_targets(args, t);
    } else if (in_list(p, {"curl", "wget", "iwr", "invoke-webrequest"})) {
        download_targets(args, t);
    } else if (in_list(p, {"grep", "egrep", "fgrep", "rg", "ag", "ack", "sls", "select-string"})) {
        search_targets(args, t);
    } else if (p == "__dotnet_read" || p == "__dotnet_write" || p == "__dotnet_delete") {
        if (!args.empty()) t.push_raw(args[0].text, p != "__dotnet_read", p == "__dotnet_delete");
    } else {
        default_targets(args, t);
    }
    return out;
}

std::string canonical_command(std::string_view p) {
    if (in_list(p, {"rm", "ri", "rd", "del", "erase", "rmdir", "remove-item"})) return "rm";
    if (in_list(p, {"cat", "gc", "type", "get-content"})) return "cat";
    if (in_list(p, {"cp", "cpi", "copy", "copy-item"})) return "cp";
    if (in_list(p, {"mv", "mi", "move", "move-item"})) return "mv";
    if (in_list(p, {"curl", "iwr", "invoke-webrequest"})) return "curl";
    if (in_list(p, {"iex", "invoke-expression"})) return "iex";
    return std::string(p);
}

}  // namespace brelk::policy::path_extractor
