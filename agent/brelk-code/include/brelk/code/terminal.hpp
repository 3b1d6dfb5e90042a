#pragma once

// The console's contact with the keyboard: keys decoded from terminal bytes,
// the raw-mode line editor with history, draft and typeahead, the reader of
// redirected standard input, and the approval prompt.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/common/notify.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/approval.hpp"
#include "brelk/session/tool_call_view.hpp"

namespace brelk::code::terminal {

using providers::ProviderError;

// ---- Keys -----------------------------------------------------------------------------------

enum class Key {
    Char,
    Enter,
    Tab,
    BackTab,
    Backspace,
    Delete,
    Insert,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Esc,
    Function,  // F1..F12, the number in `number`
    Paste,     // a bracketed-paste marker; never typed text
    Unknown,
};

inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kControl = 4;

struct KeyEvent {
    Key key = Key::Unknown;
    char32_t ch = 0;  // for Key::Char; a control key carries its lower-case letter
    std::uint8_t modifiers = 0;
    int number = 0;  // for Key::Function

    bool control() const { return (modifiers & kControl) != 0; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

KeyEvent char_key(char32_t ch, std::uint8_t modifiers = 0);
KeyEvent plain_key(Key key, std::uint8_t modifiers = 0);

// Turns terminal input bytes into key presses. A lone Esc cannot be told from
// the start of an escape sequence by the bytes alone: pending() says that the
// decoder waits for more, and flush() ends the wait (after a short time-out)
// so that what was held becomes keys (Esc, Alt+key, U+FFFD for a cut UTF-8
// sequence).
class KeyDecoder {
  public:
    void feed(std::string_view bytes, std::vector<KeyEvent>& out);
    bool pending() const { return !held_.empty(); }
    void flush(std::vector<KeyEvent>& out);

  private:
    // Decodes from the start of held_; returns the bytes used, or 0 when more are needed.
    std::size_t decode_one(std::vector<KeyEvent>& out, bool final);
    std::string held_;
};

// Decodes a whole byte sequence as if typed at once and followed by a pause.
std::vector<KeyEvent> decode_keys(std::string_view bytes);

// ---- The line editor ------------------------------------------------------------------------

// The text shown for a buffer: a tab as one blank, a line feed as "↵".
std::string display_text(std::u32string_view buffer);

// Terminal columns the shown text of a buffer takes: East Asian wide and emoji
// characters take two, combining marks and other zero-width characters none.
std::size_t display_columns(std::u32string_view buffer);

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// One read's edit state: buffer, cursor, history browsing. Pure: it returns
// what to write to the screen and leaves Esc, Ctrl-C and end of input to the
// caller.
class LineEditor {
  public:
    enum class Outcome { Continue, Submit, Cancel, EndOfInput, Escape };
    struct Step {
        Outcome outcome = Outcome::Continue;
        std::string echo;  // bytes for the screen
    };

    LineEditor(std::u32string start, std::vector<std::string> history, bool prompt_mode);

    Step key(const KeyEvent& event);

    const std::u32string& buffer() const { return buffer_; }
    std::size_t cursor() const { return cursor_; }
    std::string line() const { return to_utf8(buffer_); }

  private:
    std::string redraw(std::u32string_view old_buffer, std::size_t old_cursor) const;
    void browse(std::size_t index);

    std::u32string buffer_;
    std::size_t cursor_ = 0;
    std::vector<std::u32string> history_;
    std::size_t index_ = 0;
    std::u32string stash_;
    bool prompt_mode_ = false;
};

// ---- Input memory ---------------------------------------------------------------------------

inline constexpr std::size_t kHistoryLimit = 100;
inline constexpr std::size_t kTypeaheadLimit = 32767;

struct InputMemory {
    std::string typeahead;
    bool typeahead_changed = false;
    std::deque<std::string> history;
    std::string draft;
};

// Appends a sent line: skipped when empty or equal to the last entry; the
// oldest entry goes when the limit is reached.
void remember_line(InputMemory& memory, const std::string& line);

// Adds one typeahead key; true when it changed the typeahead.
bool add_typeahead_key(InputMemory& memory, const KeyEvent& event);

// ---- Redirected standard input --------------------------------------------------------------

// One item from the reader thread: a line, or none for the end of input.
using LineItem = std::optional<std::string>;

// A bounded channel from the reader thread (blocking sends) to the console
// (awaited receives).
class LineChannel {
  public:
    explicit LineChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Blocks while full. False when the receiver is gone.
    bool send(LineItem item);
    // The next item; Closed when the sender is gone and nothing is queued;
    // Cancelled when the token fires first.
    boost::asio::awaitable<Result<LineItem>> receive(common::CancellationToken token);
    void close_sender();
    void close_receiver();

  private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<LineItem> queue_;
    std::size_t capacity_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
    common::Notify arrived_;
};

inline constexpr std::size_t kLineChannelCapacity = 16;

// The reader body: sends lines of `fd` without their "\n" and one "\r";
// sends the end marker at end of input, on a read error and on a line that is
// not UTF-8; stops without a marker when the receiver is gone.
void stdin_reader(std::shared_ptr<LineChannel> channel, int fd);

// Starts the detached reader thread for standard input.
void stdin_reader_thread(std::shared_ptr<LineChannel> channel);

// ---- The keyboard ---------------------------------------------------------------------------

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Switches to raw input; true when the mode was changed.
    virtual bool enter_raw() = 0;
    virtual void leave_raw(bool changed) = 0;
    // The next key press within `timeout`; none when no key came. Keys read
    // ahead stay queued for the next call.
    virtual Result<std::optional<KeyEvent>> poll(std::chrono::milliseconds timeout) = 0;
};

// The keyboard of a terminal descriptor. The descriptor is not owned.
std::unique_ptr<Keyboard> terminal_keyboard(int fd);

// ---- The console terminal -------------------------------------------------------------------

using Writer = std::function<void(std::string_view bytes)>;

struct ReadOptions {
    std::string prompt;
    bool typeahead_aware = false;
    bool esc_answers = false;
    std::function<bool()> background_cancel;  // prompt mode only
    common::CancellationToken token;
};

// A line, none for the end of input, or the error (Cancelled when the token
// fired or Ctrl-C was pressed).
using ReadResult = std::expected<std::optional<std::string>, ProviderError>;

inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kTypeaheadNote =
    "Typeahead saved as a draft. Use /draft to edit it.\n";
inline constexpr std::string_view kCancelledBackground = "\r\nCancelled background tasks.\r\n";

class ConsoleTerminal {
  public:
    // interactive: standard input is a terminal, read through `keyboard`;
    // otherwise lines come from `lines` (end of input when there is none).
    // `write` gets every byte the console shows (standard error).
    ConsoleTerminal(bool interactive, std::unique_ptr<Keyboard> keyboard,
                    std::shared_ptr<LineChannel> lines, Writer write);
    ~ConsoleTerminal();

    bool interactive() const { return interactive_; }
    bool end_of_input() const { return end_of_input_.load(); }
    void set_end_of_input(bool value) { end_of_input_.store(value); }

    // Serialises everything that reads the keyboard.
    common::Gate& lock() { return lock_; }

    // Reads pending keys into the typeahead (the terminal lock must be held);
    // true when Esc was among them (keys behind it stay queued).
    bool collect_typeahead();
    // Empties history, typeahead and draft.
    void clear_input_memory();
    // Runs `change` under the input-memory lock.
    template <class F>
    auto with_memory(F&& change) {
        std::lock_guard guard(memory_mutex_);
        return change(memory_);
    }

    void write(std::string_view bytes) const { write_(bytes); }
    Keyboard* keyboard() const { return keyboard_.get(); }
    LineChannel* lines() const { return lines_.get(); }

  private:
    const bool interactive_;
    std::unique_ptr<Keyboard> keyboard_;
    std::shared_ptr<LineChannel> lines_;
    Writer write_;
    std::atomic<bool> end_of_input_{false};
    common::Gate lock_{1};
    std::mutex memory_mutex_;
    InputMemory memory_;
};

// Reads one line as the options say. Sets the end-of-input flag after a line
// (false) or an end of input (true).
boost::asio::awaitable<ReadResult> read_line(std::shared_ptr<ConsoleTerminal> terminal,
                                             ReadOptions options);

// ---- The approval prompt --------------------------------------------------------------------

using ApprovalAnswer = session::shell_tool::ApprovalAnswer;

std::string approval_header(const session::shell_tool::ToolCallView& request);
std::string approval_question(bool offer_always);
// The answer a typed line gives; none when the question is asked again.
std::optional<ApprovalAnswer> parse_approval_answer(std::string_view line, bool offer_always);

// Puts the command to the user; the token is the round's stop signal.
boost::asio::awaitable<std::expected<ApprovalAnswer, ProviderError>> ask_approval(
    std::shared_ptr<ConsoleTerminal> terminal, session::shell_tool::ToolCallView request,
    common::CancellationToken token);

}  // namespace brelk::code::terminal
