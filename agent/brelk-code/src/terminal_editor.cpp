// The line editor's state machine, the display form of a buffer and the
// input memory (history and typeahead).

#include <algorithm>
#include <string>

#include "brelk/code/terminal.hpp"
#include "brelk/common/text.hpp"

namespace brelk::code::terminal {

namespace {

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_submit(const KeyEvent& event) {
    if (event.key == Key::Enter) return true;
    return event.key == Key::Char && event.control() &&
           (event.ch == U'j' || event.ch == U'J' || event.ch == U'm' || event.ch == U'M');
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    const std::string clean = common::text::sanitize_utf8(utf8);
    for (std::size_t i = 0; i < clean.size();) {
        const auto b0 = static_cast<unsigned char>(clean[i]);
        std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        len = std::min(len, clean.size() - i);
        char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3Fu);
        out.push_back(c);
        i += len;
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) common::text::append_utf8(out, c);
    return out;
}

std::string display_text(std::u32string_view buffer) {
    std::string out;
    for (const char32_t c : buffer) {
        if (c == U'\t') {
            out.push_back(' ');
        } else if (c == U'\n') {
            out += "\u21B5";
        } else {
            common::text::append_utf8(out, c);
        }
    }
    return out;
}

LineEditor::LineEditor(std::u32string start, std::vector<std::string> history, bool prompt_mode)
    : buffer_(std::move(start)), cursor_(buffer_.size()), prompt_mode_(prompt_mode) {
    history_.reserve(history.size());
    for (const auto& entry : history) history_.push_back(to_u32(entry));
    index_ = history_.size();
    stash_ = buffer_;
}

void LineEditor::browse(std::size_t index) {
    index_ = index;
    buffer_ = index_ == history_.size() ? stash_ : history_[index_];
    cursor_ = buffer_.size();
}

std::string LineEditor::redraw(std::size_t old_cursor, std::size_t old_length) const {
    std::string out(old_cursor, '\b');
    out += display_text(buffer_);
    if (old_length > buffer_.size()) out.append(old_length - buffer_.size(), ' ');
    const std::size_t longer = std::max(old_length, buffer_.size());
    out.append(longer - cursor_, '\b');
    return out;
}

LineEditor::Step LineEditor::key(const KeyEvent& event) {
    if (event.key == Key::Char && event.control()) {
        if (event.ch == U'c' || event.ch == U'C') return {Outcome::Cancel, "\r\n"};
        if (event.ch == U'd' || event.ch == U'z') return {Outcome::EndOfInput, {}};
    }
    if (is_submit(event)) return {Outcome::Submit, "\r\n"};
    if (event.key == Key::Esc) return {Outcome::Escape, {}};

    const std::u32string old_buffer = buffer_;
    const std::size_t old_cursor = cursor_;
    bool inserted = false;

    switch (event.key) {
        case Key::Backspace:
            if (cursor_ > 0) {
                --cursor_;
                buffer_.erase(cursor_, 1);
            }
            break;
        case Key::Delete:
            if (cursor_ < buffer_.size()) buffer_.erase(cursor_, 1);
            break;
        case Key::Left:
            if (cursor_ > 0) --cursor_;
            break;
        case Key::Right:
            if (cursor_ < buffer_.size()) ++cursor_;
            break;
        case Key::Home:
            cursor_ = 0;
            break;
        case Key::End:
            cursor_ = buffer_.size();
            break;
        case Key::Up:
            if (prompt_mode_) {
                if (index_ == history_.size()) stash_ = buffer_;
                browse(index_ == 0 ? 0 : index_ - 1);
            }
            break;
        case Key::Down:
            if (prompt_mode_) {
                if (index_ == history_.size()) stash_ = buffer_;
                browse(index_ + 1 < history_.size() ? index_ + 1 : history_.size());
            }
            break;
        case Key::Tab:
            buffer_.insert(cursor_, 1, U'\t');
            ++cursor_;
            inserted = true;
            break;
        case Key::Char:
            if (!event.control() && !is_control_char(event.ch)) {
                buffer_.insert(cursor_, 1, event.ch);
                ++cursor_;
                inserted = true;
            }
            break;
        default:
            break;
    }

    if (buffer_ == old_buffer && cursor_ == old_cursor) return {};
    if (inserted && cursor_ == buffer_.size()) {
        return {Outcome::Continue, display_text(std::u32string_view(buffer_).substr(cursor_ - 1, 1))};
    }
    return {Outcome::Continue, redraw(old_cursor, old_buffer.size())};
}

void remember_line(InputMemory& memory, const std::string& line) {
    if (line.empty()) return;
    if (!memory.history.empty() && memory.history.back() == line) return;
    if (memory.history.size() >= kHistoryLimit) memory.history.pop_front();
    memory.history.push_back(line);
}

bool add_typeahead_key(InputMemory& memory, const KeyEvent& event) {
    if (is_submit(event)) {
        if (memory.typeahead.size() > kTypeaheadLimit) return false;
        memory.typeahead.push_back('\n');
        return true;
    }
    if (event.key == Key::Backspace) {
        // Drop the last character, whole.
        auto& text = memory.typeahead;
        if (text.empty()) return true;
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        text.erase(start);
        return true;
    }
    if (event.key == Key::Char && !event.control() && !is_control_char(event.ch)) {
        if (memory.typeahead.size() > kTypeaheadLimit) return false;
        common::text::append_utf8(memory.typeahead, event.ch);
        return true;
    }
    return false;
}

}  // namespace brelk::code::terminal
