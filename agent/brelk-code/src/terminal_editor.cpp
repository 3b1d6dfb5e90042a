// The line editor's state machine, the display form of a buffer and the
// input memory (history and typeahead).

#include <algorithm>
#include <string>

#include "brelk/code/terminal.hpp"
#include "brelk/common/text.hpp"

namespace brelk::code::terminal {

namespace {

// Covers the C0 controls, DEL and the C1 controls, which must not reach the buffer as text because
// a terminal would act on them.
bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Both ends are inclusive. The tables must stay sorted and free of overlaps, since the lookup is a
// binary search.
struct Range {
    char32_t first;
    char32_t last;
};

bool in(const Range* begin, const Range* end, char32_t c) {
    // Finds the first range that starts after c; the one before it is the only one that can hold
    // c. For 0x0301 that is 0x0300 to 0x036F, a match, while 0x0400 lands on the same range and
    // fails its upper end. A character below the first range gives begin and must not step back.
    const auto* it =
        std::upper_bound(begin, end, c, [](char32_t v, const Range& r) { return v < r.first; });
    return it != begin && c <= (it - 1)->last;
}

// Characters that take no column of their own: combining marks, joiners and
// variation selectors (the common blocks; rarer scripts count as one column).
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0900, 0x0902},   {0x093A, 0x093A},
    {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0957},
    {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},
    {0x20D0, 0x20FF},   {0x302A, 0x302D},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0x1F3FB, 0x1F3FF}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters and emoji: two columns.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF},
    {0x1AFF0, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335},
    {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F3FA}, {0x1F400, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

std::size_t columns_of(char32_t c) {
    // Zero width is tested first because the tables overlap each other: 0x302A is also inside the
    // wide range 0x2E80 to 0x303E and must count as 0, not 2.
    if (in(std::begin(kZeroWidth), std::end(kZeroWidth), c)) return 0;
    if (in(std::begin(kWide), std::end(kWide), c)) return 2;
    return 1;
}

// Ctrl-J and Ctrl-M are the line feed and carriage return characters, so they submit just as Enter
// does. The editor and the typeahead both use this test and thus agree on what ends a line.
bool is_submit(const KeyEvent& event) {
    if (event.key == Key::Enter) return true;
    return event.key == Key::Char && event.control() &&
           (event.ch == U'j' || event.ch == U'J' || event.ch == U'm' || event.ch == U'M');
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    // Cleaning the bytes first is what allows the loop to trust the lead byte for the length and
    // to skip checks on the bytes that follow.
    const std::string clean = common::text::sanitize_utf8(utf8);
    for (std::size_t i = 0; i < clean.size();) {
        const auto b0 = static_cast<unsigned char>(clean[i]);
        // The lead byte gives the length, its low bits start the value, and each further byte adds
        // six bits. E2 86 B5 has length 3 and goes 0x2, 0x86, 0x21B5.
        std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        // Keeps the inner loop within the string if the last sequence is short.
        len = std::min(len, clean.size() - i);
        char32_t c = len == 1   ? b0
                     : len == 2 ? (b0 & 0x1Fu)
                     : len == 3 ? (b0 & 0x0Fu)
                                : (b0 & 0x07u);
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3Fu);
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
        // A real tab would jump to a tab stop and a real newline would leave the row, and the
        // backspaces in redraw could not undo either. Both become a single visible column; the
        // buffer keeps the real characters.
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

std::size_t display_columns(std::u32string_view buffer) {
    std::size_t n = 0;
    // Must agree with display_text, where tab and newline take one column each, or redraw would
    // put the cursor in the wrong place.
    for (const char32_t c : buffer) n += c == U'\t' || c == U'\n' ? 1 : columns_of(c);
    return n;
}

// The cursor starts at the end of the starting text. Its initializer reads buffer_, so buffer_ has
// to be declared before cursor_ in the class.
LineEditor::LineEditor(std::u32string start, std::vector<std::string> history, bool prompt_mode)
    : buffer_(std::move(start)), cursor_(buffer_.size()), prompt_mode_(prompt_mode) {
    history_.reserve(history.size());
    for (const auto& entry : history) history_.push_back(to_u32(entry));
    // An index equal to the history size stands for the user's own line, kept in stash_; smaller
    // values select a history entry.
    index_ = history_.size();
    stash_ = buffer_;
}

// The index must lie between 0 and history_.size(). Edits made to a recalled entry are lost on
// moving away, since they are stored nowhere.
void LineEditor::browse(std::size_t index) {
    index_ = index;
    buffer_ = index_ == history_.size() ? stash_ : history_[index_];
    cursor_ = buffer_.size();
}

// Back to the start of the old text, the new text over it, blanks over what is left of
// the old one, and back to the cursor; all counted in terminal columns.
std::string LineEditor::redraw(std::u32string_view old_buffer, std::size_t old_cursor) const {
    const std::u32string_view now(buffer_);
    const std::size_t old_width = display_columns(old_buffer);
    const std::size_t width = display_columns(now);
    // For "abc" with the cursor at the end, a Backspace gives three backspaces, "ab", one blank
    // and one more backspace, which leaves the cursor after the b.
    std::string out(display_columns(old_buffer.substr(0, old_cursor)), '\b');
    out += display_text(now);
    if (old_width > width) out.append(old_width - width, ' ');
    const std::size_t written = std::max(old_width, width);
    // After the blanks the cursor stands at the wider of the two widths, so the way back is
    // measured from there and not from the end of the new text.
    out.append(written - display_columns(now.substr(0, cursor_)), '\b');
    return out;
}

// Applies one key and returns what the caller should do and write. Keys that end or interrupt the
// line are handled first and leave the buffer as it is, so the caller can still fetch the text
// with line().
LineEditor::Step LineEditor::key(const KeyEvent& event) {
    if (event.key == Key::Char && event.control()) {
        if (event.ch == U'c' || event.ch == U'C') return {Outcome::Cancel, "\r\n"};
        // TerminalKeyboard also queues Ctrl-D when the terminal hangs up, so a hangup ends the
        // input through this same branch.
        if (event.ch == U'd' || event.ch == U'z') return {Outcome::EndOfInput, {}};
    }
    if (is_submit(event)) return {Outcome::Submit, "\r\n"};
    if (event.key == Key::Esc) return {Outcome::Escape, {}};

    // The old state is needed twice: to notice that a key changed nothing, and to know how many
    // columns redraw has to cover.
    const std::u32string old_buffer = buffer_;
    const std::size_t old_cursor = cursor_;
    bool inserted = false;

    switch (event.key) {
        case Key::Backspace:
            if (cursor_ > 0) {
                --cursor_;
                // Removes one code point, so a combining mark goes before the letter it sits on.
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
                // The line is stashed only when leaving it, or a second Up would replace it with a
                // history entry. With history a, b and x typed, Up gives b, then a, and stays
                // there; two Downs lead back through b to x.
                if (index_ == history_.size()) stash_ = buffer_;
                browse(index_ == 0 ? 0 : index_ - 1);
            }
            break;
        case Key::Down:
            if (prompt_mode_) {
                if (index_ == history_.size()) stash_ = buffer_;
                // Going down from the newest entry selects history_.size(), the user's own line.
                // With no history the index is already there and the text stays.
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
    // Text added at the end needs no repainting, so only the new character is echoed; an insertion
    // further left shifts what follows and goes through redraw.
    if (inserted && cursor_ == buffer_.size()) {
        return {Outcome::Continue,
                display_text(std::u32string_view(buffer_).substr(cursor_ - 1, 1))};
    }
    return {Outcome::Continue, redraw(old_buffer, old_cursor)};
}

void remember_line(InputMemory& memory, const std::string& line) {
    if (line.empty()) return;
    // Only a repeat of the newest entry is dropped: a, a is stored as a, but a, b, a stays whole.
    if (!memory.history.empty() && memory.history.back() == line) return;
    // The oldest entry makes room before the new one is added, so the history does not grow past
    // the limit.
    if (memory.history.size() >= kHistoryLimit) memory.history.pop_front();
    memory.history.push_back(line);
}

// Stores a key pressed while no line was being read. The return value tells collect_typeahead
// whether to flag a change; it is false for keys that are not text and when the store is full.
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
        // Continuation bytes have the form 10xxxxxx, so the loop steps back over them to the lead
        // byte. For "aé", bytes 61 C3 A9, it moves from A9 to C3 and erases both, leaving "a".
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        text.erase(start);
        return true;
    }
    if (event.key == Key::Char && !event.control() && !is_control_char(event.ch)) {
        // The size is counted in UTF-8 bytes, so accented or wide characters use up the limit
        // faster than plain letters.
        if (memory.typeahead.size() > kTypeaheadLimit) return false;
        common::text::append_utf8(memory.typeahead, event.ch);
        return true;
    }
    return false;
}

}  // namespace brelk::code::terminal
