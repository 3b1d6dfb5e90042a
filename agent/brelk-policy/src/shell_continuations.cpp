// Bash's joining of backslash-newline pairs, done before a script is read.
#include <deque>
#include <string>
#include <string_view>

#include "shell_scan.hpp"

namespace brelk::policy::shell_tokenizer::detail {

namespace {

// Bash drops every backslash-newline pair as it reads a script, inside words,
// between them and in double quotes alike, except in single quotes (also
// `$'...'`), in comments, after a backslash that escapes the backslash, and in
// the bodies of here-documents whose delimiter is quoted. The scanner reads the
// joined text, so that `r\<newline>m` is the `rm` that Bash runs.
class ContinuationJoiner {
  public:
    explicit ContinuationJoiner(std::string_view s) : s_(s) { out_.reserve(s.size()); }

    std::string run() {
        while (i_ < s_.size()) step();
        return std::move(out_);
    }

  private:
    // Where the reader stands: code (the script, a `$(...)` or a `${...}`),
    // double quotes, or backquotes. `depth` counts the open brackets of a
    // nested `$(` or `${`; the script itself has none.
    struct Frame {
        enum Kind { Code, Param, Double, Backquote } kind;
        int depth = 0;
    };
    struct HereDoc {
        std::string delimiter;
        bool strip_tabs = false;
        bool quoted = false;
    };

    char at(std::size_t k) const noexcept { return k < s_.size() ? s_[k] : '\0'; }
    void copy(std::size_t n = 1) {
        n = std::min(n, s_.size() - i_);
        out_.append(s_.substr(i_, n));
        i_ += n;
    }
    bool word_start() const noexcept {
        if (out_.empty()) return true;
        const char p = out_.back();
        return p == ' ' || p == '\t' || p == '\n' || p == ';' || p == '&' || p == '|' || p == '(' ||
               p == ')' || p == '<' || p == '>';
    }

    // From the opening quote through the closing one; `ansi` honours `\'`.
    void copy_single_quoted(bool ansi) {
        copy();
        while (i_ < s_.size() && s_[i_] != '\'') copy(ansi && s_[i_] == '\\' ? 2 : 1);
        copy();
    }

    void step() {
        const char c = s_[i_];
        if (c == '\\') {
            if (at(i_ + 1) == '\n')
                i_ += 2;
            else
                copy(2);
            return;
        }
        Frame& f = frames_.back();
        if (f.kind == Frame::Double || f.kind == Frame::Backquote) {
            const bool double_quoted = f.kind == Frame::Double;
            if ((double_quoted && c == '"') || (!double_quoted && c == '`')) {
                frames_.pop_back();
            } else if (double_quoted && open_nested(c)) {
                return;
            } else if (double_quoted && c == '`') {
                frames_.push_back({Frame::Backquote});
            }
            copy();
            return;
        }
        const bool code = f.kind == Frame::Code;
        if (c == '\'') {
            copy_single_quoted(false);
        } else if (c == '$' && at(i_ + 1) == '\'') {
            copy();
            copy_single_quoted(true);
        } else if (c == '"') {
            frames_.push_back({Frame::Double});
            copy();
        } else if (c == '`') {
            frames_.push_back({Frame::Backquote});
            copy();
        } else if (open_nested(c)) {
        } else if (code && c == '#' && word_start()) {
            const auto nl = s_.find('\n', i_);
            copy((nl == std::string_view::npos ? s_.size() : nl) - i_);
        } else if (code && c == '<' && at(i_ + 1) == '<') {
            if (at(i_ + 2) == '<')
                copy(3);
            else
                read_here_doc_start();
        } else if ((code && c == '(') || (!code && c == '{')) {
            if (f.depth > 0) ++f.depth;
            copy();
        } else if ((code && c == ')') || (!code && c == '}')) {
            if (f.depth > 0 && --f.depth == 0) frames_.pop_back();
            copy();
        } else if (code && c == '\n') {
            copy();
            read_here_doc_bodies();
        } else {
            copy();
        }
    }

    // `$(` and `${` open a nested frame; false for any other character.
    bool open_nested(char c) {
        if (c != '$' || (at(i_ + 1) != '(' && at(i_ + 1) != '{')) return false;
        frames_.push_back({at(i_ + 1) == '(' ? Frame::Code : Frame::Param, 1});
        copy(2);
        return true;
    }

    void read_here_doc_start() {
        copy(2);
        HereDoc doc;
        if (at(i_) == '-') {
            doc.strip_tabs = true;
            copy();
        }
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) copy();
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' ||
                c == '<' || c == '>' || c == '(' || c == ')')
                break;
            if (c == '\'' || c == '"') {
                doc.quoted = true;
                const auto close = s_.find(c, i_ + 1);
                const auto end = close == std::string_view::npos ? s_.size() : close;
                doc.delimiter += s_.substr(i_ + 1, end - i_ - 1);
                copy(end + 1 - i_);
                continue;
            }
            if (c == '\\') {
                doc.quoted = true;
                if (i_ + 1 < s_.size() && s_[i_ + 1] != '\n') doc.delimiter += s_[i_ + 1];
                copy(2);
                continue;
            }
            doc.delimiter += c;
            copy();
        }
        if (!doc.delimiter.empty()) docs_.push_back(std::move(doc));
    }

    // Lines up to each pending delimiter; an unquoted delimiter's body is read
    // joined, as Bash reads it, and its lines compared so.
    void read_here_doc_bodies() {
        while (!docs_.empty() && i_ < s_.size()) {
            const HereDoc doc = std::move(docs_.front());
            docs_.pop_front();
            while (i_ < s_.size()) {
                std::string line;
                while (i_ < s_.size() && s_[i_] != '\n') {
                    if (!doc.quoted && s_[i_] == '\\' && at(i_ + 1) == '\n') {
                        i_ += 2;
                        continue;
                    }
                    const std::size_t n = !doc.quoted && s_[i_] == '\\' ? 2 : 1;
                    line.append(s_.substr(i_, n));
                    copy(n);
                }
                copy();  // the newline
                std::string_view cmp = line;
                if (doc.strip_tabs)
                    while (!cmp.empty() && cmp.front() == '\t') cmp.remove_prefix(1);
                if (cmp == doc.delimiter) break;
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string out_;
    std::vector<Frame> frames_{{Frame::Code}};
    std::deque<HereDoc> docs_;
};

}  // namespace

std::string join_continuations(std::string_view script) { return ContinuationJoiner(script).run(); }

}  // namespace brelk::policy::shell_tokenizer::detail
