#include "terminal_screen.hpp"

#include <vterm.h>

#include <algorithm>

namespace brelk::desktop {

namespace {

constexpr std::uint32_t kWideRightHalf = 0xFFFFFFFFu;

std::uint32_t Rgb(const VTermColor& colour) {
    return (std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) | colour.rgb.blue;
}

VTermColor Colour(std::uint32_t rgb) {
    VTermColor colour;
    vterm_color_rgb(&colour, static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                    static_cast<std::uint8_t>(rgb));
    return colour;
}

VTermModifier Modifiers(unsigned modifiers) {
    int mod = VTERM_MOD_NONE;
    if (modifiers & TerminalModifier::Shift) mod |= VTERM_MOD_SHIFT;
    if (modifiers & TerminalModifier::Alt) mod |= VTERM_MOD_ALT;
    if (modifiers & TerminalModifier::Ctrl) mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text of cells [from, to) of a line, trailing blanks left out.
template <class CellOf>
std::string CellsText(int from, int to, const CellOf& cellOf) {
    std::string out;
    std::size_t kept = 0;
    for (int column = from; column < to; ++column) {
        const TerminalCell cell = cellOf(column);
        if (cell.Width == 0) continue;
        if (cell.Char == 0) {
            out += ' ';
            continue;
        }
        AppendUtf8(out, cell.Char);
        if (cell.Char != U' ') kept = out.size();
    }
    out.resize(kept);
    return out;
}

}  // namespace

struct TerminalScreen::Callbacks {
    // Colours 16 to 255 as xterm and most programs expect them (libvterm's own cube differs);
    // the first 16 from libvterm's palette.
    static std::uint32_t ToRgb(const VTermScreen* screen, VTermColor colour) {
        if (VTERM_COLOR_IS_RGB(&colour)) return Rgb(colour);
        if (colour.indexed.idx >= 16) {
            static constexpr std::uint32_t kRamp[] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
            const int index = colour.indexed.idx;
            if (index >= 232) {
                const std::uint32_t grey = 8 + 10 * static_cast<std::uint32_t>(index - 232);
                return (grey << 16) | (grey << 8) | grey;
            }
            const int cube = index - 16;
            return (kRamp[cube / 36] << 16) | (kRamp[(cube / 6) % 6] << 8) | kRamp[cube % 6];
        }
        vterm_screen_convert_color_to_rgb(screen, &colour);
        return Rgb(colour);
    }

    static TerminalCell Convert(const VTermScreen* screen, const VTermScreenCell& in) {
        TerminalCell cell;
        const std::uint32_t c = in.chars[0];
        cell.Char = c == kWideRightHalf ? 0 : c;
        cell.Width = c == kWideRightHalf ? 0 : static_cast<std::uint8_t>(std::clamp<int>(in.width, 1, 2));
        cell.Foreground = VTERM_COLOR_IS_DEFAULT_FG(&in.fg) ? kDefaultForeground : ToRgb(screen, in.fg);
        cell.Background = VTERM_COLOR_IS_DEFAULT_BG(&in.bg) ? kDefaultBackground : ToRgb(screen, in.bg);
        if (in.attrs.reverse) std::swap(cell.Foreground, cell.Background);
        cell.Bold = in.attrs.bold;
        cell.Italic = in.attrs.italic;
        cell.Underline = in.attrs.underline != 0;
        cell.Strike = in.attrs.strike;
        return cell;
    }

    static int Damage(VTermRect, void* user) {
        static_cast<TerminalScreen*>(user)->changed_ = true;
        return 1;
    }
    static int MoveRect(VTermRect, VTermRect, void* user) {
        static_cast<TerminalScreen*>(user)->changed_ = true;
        return 1;
    }
    static int MoveCursor(VTermPos, VTermPos, int visible, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        self->cursor_visible_ = visible != 0;
        self->changed_ = true;
        return 1;
    }
    static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE:
                self->cursor_visible_ = value->boolean != 0;
                break;
            case VTERM_PROP_ALTSCREEN:
                self->alt_screen_ = value->boolean != 0;
                break;
            case VTERM_PROP_TITLE:
                // Kept for the view only; a title never reaches the window or the tab.
                self->title_ = value->string != nullptr ? std::string(value->string).substr(0, 256) : std::string();
                break;
            default:
                break;
        }
        self->changed_ = true;
        return 1;
    }
    static int Bell(void*) { return 1; }
    static int PushLine(int columns, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        if (self->scrollback_limit_ == 0) return 1;
        // Blank cells at the end are not kept: most lines are short.
        int used = columns;
        while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg) &&
               !cells[used - 1].attrs.reverse)
            --used;
        // A full ring hands its oldest line's storage to the newest.
        std::vector<TerminalCell> line;
        if (self->scrollback_.size() == self->scrollback_limit_) {
            line = std::move(self->scrollback_.front());
            line.clear();
            self->scrollback_.pop_front();
            ++self->first_line_number_;
        }
        line.reserve(static_cast<std::size_t>(used));
        for (int column = 0; column < used; ++column) line.push_back(Convert(self->screen_, cells[column]));
        self->scrollback_.push_back(std::move(line));
        self->changed_ = true;
        return 1;
    }
    static int PopLine(int columns, VTermScreenCell* cells, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        if (self->scrollback_.empty()) return 0;
        const std::vector<TerminalCell>& line = self->scrollback_.back();
        VTermColor fg;
        VTermColor bg;
        vterm_state_get_default_colors(self->state_, &fg, &bg);
        for (int column = 0; column < columns; ++column) {
            VTermScreenCell& out = cells[column];
            out = VTermScreenCell{};
            out.width = 1;
            out.fg = fg;
            out.bg = bg;
            if (static_cast<std::size_t>(column) >= line.size()) continue;
            const TerminalCell& in = line[static_cast<std::size_t>(column)];
            out.chars[0] = in.Width == 0 ? kWideRightHalf : in.Char;
            out.width = static_cast<char>(std::max<int>(in.Width, 1));
            out.fg = Colour(in.Foreground);
            out.bg = Colour(in.Background);
            out.attrs.bold = in.Bold;
            out.attrs.italic = in.Italic;
            out.attrs.underline = in.Underline ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
            out.attrs.strike = in.Strike;
        }
        self->scrollback_.pop_back();
        self->changed_ = true;
        return 1;
    }
    static void Output(const char* bytes, std::size_t length, void* user) {
        auto* self = static_cast<TerminalScreen*>(user);
        if (self->output_) self->output_(std::string_view(bytes, length));
    }

    static constexpr VTermScreenCallbacks kScreen{
        .damage = &Damage,
        .moverect = &MoveRect,
        .movecursor = &MoveCursor,
        .settermprop = &SetTermProp,
        .bell = &Bell,
        .resize = nullptr,
        .sb_pushline = &PushLine,
        .sb_popline = &PopLine,
    };
};

void TerminalScreen::VTermDeleter::operator()(VTerm* vterm) const { vterm_free(vterm); }

TerminalScreen::TerminalScreen(int rows, int columns, std::size_t scrollbackLines)
    : vterm_(vterm_new(std::max(rows, 1), std::max(columns, 1))),
      rows_(std::max(rows, 1)),
      columns_(std::max(columns, 1)),
      scrollback_limit_(scrollbackLines) {
    VTerm* vt = vterm_.get();
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Callbacks::Output, this);
    state_ = vterm_obtain_state(vt);
    screen_ = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen_, &Callbacks::kScreen, this);
    // Damage is only a "changed" flag here: per-cell reports cost less than merging them.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
    vterm_screen_enable_altscreen(screen_, 1);
    const VTermColor fg = Colour(kDefaultForeground);
    const VTermColor bg = Colour(kDefaultBackground);
    vterm_state_set_default_colors(state_, &fg, &bg);
    vterm_state_set_bold_highbright(state_, 1);
    vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() = default;

std::string_view TerminalScreen::SequenceGuard::Filter(std::string_view bytes, std::string& kept) {
    static constexpr int kMostSeparators = 15;
    static constexpr int kMostDigits = 9;
    bool dropping = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        bool keep = true;
        switch (state_) {
            case State::Ground:
                if (c == 0x1B) state_ = State::Escape;
                break;
            case State::Escape:
                if (c == '[') {
                    state_ = State::Control;
                    separators_ = 0;
                    digits_ = 0;
                } else if (c != 0x1B) {
                    state_ = State::Ground;
                }
                break;
            case State::Control:
                if (c == ';' || c == ':') {
                    keep = separators_ < kMostSeparators;
                    if (keep) ++separators_;
                    digits_ = 0;
                } else if (c >= '0' && c <= '9') {
                    keep = digits_ < kMostDigits;
                    if (keep) ++digits_;
                } else if (c == 0x1B) {
                    state_ = State::Escape;
                } else if ((c >= 0x40 && c <= 0x7E) || c == 0x18 || c == 0x1A) {
                    state_ = State::Ground;
                }
                break;
        }
        if (!keep && !dropping) {
            dropping = true;
            kept.assign(bytes.substr(0, i));
        } else if (keep && dropping) {
            kept += static_cast<char>(c);
        }
    }
    return dropping ? std::string_view(kept) : bytes;
}

void TerminalScreen::Feed(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::string_view safe = guard_.Filter(bytes, guarded_);
    vterm_input_write(vterm_.get(), safe.data(), safe.size());
    if (guarded_.capacity() > 64 * 1024) std::string().swap(guarded_);
    vterm_screen_flush_damage(screen_);
}

void TerminalScreen::Resize(int rows, int columns) {
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    if (rows == rows_ && columns == columns_) return;
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_.get(), rows, columns);
    vterm_screen_flush_damage(screen_);
    changed_ = true;
}

void TerminalScreen::Key(TerminalKey key, unsigned modifiers) {
    VTermKey vkey = VTERM_KEY_NONE;
    switch (key) {
        case TerminalKey::Enter: vkey = VTERM_KEY_ENTER; break;
        case TerminalKey::Tab: vkey = VTERM_KEY_TAB; break;
        case TerminalKey::Backspace: vkey = VTERM_KEY_BACKSPACE; break;
        case TerminalKey::Escape: vkey = VTERM_KEY_ESCAPE; break;
        case TerminalKey::Up: vkey = VTERM_KEY_UP; break;
        case TerminalKey::Down: vkey = VTERM_KEY_DOWN; break;
        case TerminalKey::Left: vkey = VTERM_KEY_LEFT; break;
        case TerminalKey::Right: vkey = VTERM_KEY_RIGHT; break;
        case TerminalKey::Insert: vkey = VTERM_KEY_INS; break;
        case TerminalKey::Delete: vkey = VTERM_KEY_DEL; break;
        case TerminalKey::Home: vkey = VTERM_KEY_HOME; break;
        case TerminalKey::End: vkey = VTERM_KEY_END; break;
        case TerminalKey::PageUp: vkey = VTERM_KEY_PAGEUP; break;
        case TerminalKey::PageDown: vkey = VTERM_KEY_PAGEDOWN; break;
        default:
            vkey = static_cast<VTermKey>(VTERM_KEY_FUNCTION(static_cast<int>(key) - static_cast<int>(TerminalKey::F1) + 1));
            break;
    }
    vterm_keyboard_key(vterm_.get(), vkey, Modifiers(modifiers));
}

void TerminalScreen::Char(char32_t c, unsigned modifiers) {
    if (c > 0x10FFFF) return;
    vterm_keyboard_unichar(vterm_.get(), c, Modifiers(modifiers));
}

void TerminalScreen::Paste(std::string_view utf8) {
    if (utf8.empty()) return;
    vterm_keyboard_start_paste(vterm_.get());
    // Line breaks go as the Return key sends them.
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        text += utf8[i] == '\n' ? '\r' : utf8[i];
    }
    if (output_) output_(text);
    vterm_keyboard_end_paste(vterm_.get());
}

int TerminalScreen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return std::clamp(pos.row, 0, rows_ - 1);
}

int TerminalScreen::CursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return std::clamp(pos.col, 0, columns_);
}

void TerminalScreen::FocusIn() { vterm_state_focus_in(state_); }
void TerminalScreen::FocusOut() { vterm_state_focus_out(state_); }

TerminalCell TerminalScreen::ScreenCell(int row, int column) const {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell)) {
        return TerminalCell{.Foreground = kDefaultForeground, .Background = kDefaultBackground};
    }
    return Callbacks::Convert(screen_, cell);
}

TerminalCell TerminalScreen::CellAt(std::size_t line, int column) const {
    const TerminalCell empty{.Foreground = kDefaultForeground, .Background = kDefaultBackground};
    if (column < 0 || column >= columns_) return empty;
    if (line < scrollback_.size()) {
        const auto& cells = scrollback_[line];
        return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)] : empty;
    }
    const std::size_t row = line - scrollback_.size();
    if (row >= static_cast<std::size_t>(rows_)) return empty;
    return ScreenCell(static_cast<int>(row), column);
}

std::string TerminalScreen::LineText(std::size_t line) const {
    return CellsText(0, columns_, [&](int column) { return CellAt(line, column); });
}

std::string TerminalScreen::Text(TerminalPoint from, TerminalPoint to) const {
    if (to < from) std::swap(from, to);
    std::string out;
    const std::uint64_t first = std::max(from.Line, first_line_number_);
    const std::uint64_t last = first_line_number_ + TotalLines();
    for (std::uint64_t number = first; number <= to.Line && number < last; ++number) {
        const std::size_t line = static_cast<std::size_t>(number - first_line_number_);
        const int start = number == from.Line ? std::clamp(from.Column, 0, columns_) : 0;
        const int end = number == to.Line ? std::clamp(to.Column + 1, 0, columns_) : columns_;
        if (number != first) out += '\n';
        out += CellsText(start, end, [&](int column) { return CellAt(line, column); });
    }
    return out;
}

}  // namespace brelk::desktop
