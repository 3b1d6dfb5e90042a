/*
 * Reads lines and approval answers from the user, either key by key in raw mode or from a channel
 * that a detached thread fills from standard input. A read takes the terminal's lock, enters raw
 * mode if interactive, drains keys typed earlier, writes the prompt and then runs the line editor
 * or waits on the channel. The input memory, reached through with_memory, carries drafts, history
 * and typeahead from one read to the next. Results have three forms: a line, an empty optional for
 * end of input, or a cancelled error. Approval is built on the same read and repeats its question
 * until the answer is understood.
 */
#include "brelk/code/terminal.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "brelk/common/channel.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/terminal.hpp"

namespace brelk::code::terminal {

using namespace std::chrono_literals;

namespace {

// How long the rest of an escape sequence may take to arrive after its Esc.
constexpr auto kEscapeWait = 25ms;
// The pause between key polls in edit_line, which bounds both the typing delay and the idle
// wakeups.
constexpr auto kIdleWait = 10ms;
// Draining typeahead stops at the first gap of this length, so it adds little delay before the
// prompt.
constexpr auto kTypeaheadPoll = 1ms;

// Cancellation through the token and through the Ctrl-C key give callers the same error.
ProviderError cancelled_error() { return ProviderError::make_cancelled(); }

// Turns bytes from a descriptor into key events. One read may decode to several keys, so they wait
// in queue_ and poll hands them out one at a time, in order.
class TerminalKeyboard final : public Keyboard {
  public:
    explicit TerminalKeyboard(int fd) : fd_(fd) {}

    // True means this call switched the mode and its caller must undo it. If the terminal did not
    // change, false is returned and raw_ keeps what an outer caller stored, which is what lets raw
    // scopes nest.
    bool enter_raw() override {
        auto raw = platform::RawMode::enter(fd_);
        if (!raw || !raw->changed()) return false;
        raw_.emplace(std::move(*raw));
        return true;
    }

    void leave_raw(bool changed) override {
        // Destroying the stored mode is what ends raw mode, so an inner scope that changed nothing
        // must pass false or it would end the outer one early.
        if (changed) raw_.reset();
    }

    Result<std::optional<KeyEvent>> poll(std::chrono::milliseconds timeout) override {
        // The descriptor is read only when no decoded key is left, so with keys queued the timeout
        // plays no part.
        if (queue_.empty()) {
            auto status = read_keys(timeout);
            if (!status) return std::unexpected(status.error());
        }
        // An empty optional means that no key came in time; it is not an error and not the end of
        // input.
        if (queue_.empty()) return std::optional<KeyEvent>{};
        KeyEvent event = queue_.front();
        queue_.erase(queue_.begin());
        return std::optional<KeyEvent>(event);
    }

  private:
    // Waits for input and reads once. The got flag tells a quiet timeout from a read, and a hangup
    // counts as a read because it queues keys.
    Status read_once(std::chrono::milliseconds timeout, bool& got) {
        got = false;
        auto ready = platform::wait_readable(fd_, timeout);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return {};
        char buffer[256];
        auto n = platform::read_available(fd_, buffer);
        if (!n) return std::unexpected(n.error());
        got = true;
        if (*n == 0) {
            // The terminal hung up: that is the end of input, as Ctrl-D would say.
            decoder_.flush(queue_);
            queue_.push_back(char_key(U'd', kControl));
            return {};
        }
        decoder_.feed(std::string_view(buffer, *n), queue_);
        return {};
    }

    Status read_keys(std::chrono::milliseconds timeout) {
        bool got = false;
        auto status = read_once(timeout, got);
        if (!status) return status;
        // An Esc byte may be the Esc key or the start of a sequence. While the decoder is
        // undecided, more bytes get 25 ms to arrive; if none do, flush settles what is held. An
        // arrow key split over two reads thus still decodes as one key.
        while (decoder_.pending()) {
            status = read_once(kEscapeWait, got);
            if (!status) return status;
            if (!got) decoder_.flush(queue_);
        }
        return {};
    }

    int fd_;
    KeyDecoder decoder_;
    std::vector<KeyEvent> queue_;
    std::optional<platform::RawMode> raw_;
};

// Leaves raw mode when the read ends, however it ends.
class RawScope {
  public:
    explicit RawScope(Keyboard* keyboard) : keyboard_(keyboard), changed_(keyboard->enter_raw()) {}
    RawScope(const RawScope&) = delete;
    RawScope& operator=(const RawScope&) = delete;
    ~RawScope() { keyboard_->leave_raw(changed_); }

  private:
    Keyboard* keyboard_;
    bool changed_;
};

// Edits one line on an interactive terminal. With prompt_mode on, it starts from the saved draft,
// offers history and saves unfinished text; approval answers run with it off and leave the memory
// alone.
boost::asio::awaitable<ReadResult> edit_line(std::shared_ptr<ConsoleTerminal> terminal,
                                             ReadOptions options, bool prompt_mode) {
    std::u32string start;
    std::vector<std::string> history;
    terminal->with_memory([&](InputMemory& memory) {
        // The draft is taken out, so it is offered once; a read that is cancelled puts it back in
        // its edited form.
        if (prompt_mode) {
            start = to_u32(memory.draft);
            memory.draft.clear();
        }
        history.assign(memory.history.begin(), memory.history.end());
    });
    // The editor echoes changes only, so text that is there from the start has to be written here,
    // in the same display form that the editor's redraw later counts on.
    if (!start.empty()) terminal->write(display_text(start));

    LineEditor editor(std::move(start), std::move(history), prompt_mode);
    Keyboard* keyboard = terminal->keyboard();
    const RawScope raw(keyboard);

    for (;;) {
        // Checked before each key, so cancellation wins over keys still waiting.
        if (options.token.is_cancelled()) {
            if (prompt_mode) {
                const std::string text = editor.line();
                terminal->with_memory([&](InputMemory& memory) {
                    if (!text.empty()) memory.draft = text;
                });
                terminal->write("\r\n");
            }
            co_return std::unexpected(cancelled_error());
        }
        // A zero timeout keeps the executor free for other coroutines while nobody types; the
        // waiting is done by the asynchronous sleep instead.
        auto polled = keyboard->poll(0ms);
        if (!polled || !*polled) {
            // The outcome of the sleep can be dropped because a cancelled token is seen at the top
            // of the loop.
            static_cast<void>(co_await common::sleep_for(kIdleWait, options.token));
            continue;
        }
        const KeyEvent event = **polled;
        auto step = editor.key(event);
        switch (step.outcome) {
            case LineEditor::Outcome::Cancel:
                terminal->write(step.echo);
                co_return std::unexpected(cancelled_error());
            case LineEditor::Outcome::EndOfInput:
                co_return std::optional<std::string>{};
            case LineEditor::Outcome::Submit: {
                terminal->write(step.echo);
                std::string line = editor.line();
                if (prompt_mode)
                    terminal->with_memory(
                        [&](InputMemory& memory) { remember_line(memory, line); });
                co_return std::optional<std::string>(std::move(line));
            }
            case LineEditor::Outcome::Escape:
                // In an approval, Esc is itself an answer. It is returned as the kEsc marker,
                // which parse_approval_answer recognises.
                if (options.esc_answers) co_return std::optional<std::string>(std::string(kEsc));
                // At the prompt, Esc first tries to cancel background work. If the callback
                // reports true, the read ends with an empty line and the typed text is kept as the
                // draft; otherwise Esc does nothing and editing goes on.
                if (prompt_mode && options.background_cancel && options.background_cancel()) {
                    const std::string text = editor.line();
                    terminal->with_memory([&](InputMemory& memory) {
                        if (!text.empty()) memory.draft = text;
                    });
                    terminal->write(kCancelledBackground);
                    co_return std::optional<std::string>(std::string());
                }
                break;
            case LineEditor::Outcome::Continue:
                if (!step.echo.empty()) terminal->write(step.echo);
                break;
        }
    }
}

}  // namespace

std::unique_ptr<Keyboard> terminal_keyboard(int fd) {
    return std::make_unique<TerminalKeyboard>(fd);
}

// ---- Line channel ---------------------------------------------------------------------------

bool LineChannel::send(LineItem item) {
    {
        // Blocks the sending thread while the queue is full, which holds back standard input
        // instead of buffering it without bound. A false result means the receiver is gone and the
        // item was not queued.
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return receiver_gone_ || queue_.size() < capacity_; });
        if (receiver_gone_) return false;
        queue_.push_back(std::move(item));
    }
    arrived_.notify_one();
    return true;
}

// Takes the next item, suspending while there is none. Each wakeup goes round the loop and looks
// at the queue again, so a wakeup without an item is harmless.
boost::asio::awaitable<Result<LineItem>> LineChannel::receive(common::CancellationToken token) {
    for (;;) {
        std::optional<LineItem> item;
        bool closed = false;
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                item.emplace(std::move(queue_.front()));
                queue_.pop_front();
            } else {
                // The closed state is looked at only when the queue is empty, so lines sent before
                // the close are still delivered: with two queued, the third receive reports
                // Closed.
                closed = sender_gone_;
            }
        }
        if (item) {
            // The mutex is already released here, so the woken sender can take it at once; no lock
            // is held across the co_await below either.
            room_.notify_one();
            co_return std::move(*item);
        }
        if (closed) co_return fail(ErrorKind::Closed, common::kChannelClosedMessage);
        auto woken = co_await arrived_.wait(token);
        if (!woken) co_return std::unexpected(woken.error());
    }
}

void LineChannel::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_gone_ = true;
    }
    arrived_.notify_one();
}

void LineChannel::close_receiver() {
    {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        // Nobody will take the queued lines any more. Setting the flag and waking the senders
        // makes a blocked send return false, which lets the reader thread finish.
        queue_.clear();
    }
    room_.notify_all();
}

// Feeds lines from the descriptor to the channel until input ends, a read fails, a line is not
// valid UTF-8 or the receiver has gone. The first three send an empty item as the end mark before
// closing.
void stdin_reader(std::shared_ptr<LineChannel> channel, int fd) {
    platform::LineReader reader(fd);
    for (;;) {
        auto next = reader.next();
        if (!next || !*next || !common::text::is_valid_utf8(**next)) {
            channel->send(std::nullopt);
            channel->close_sender();
            return;
        }
        std::string line = std::move(**next);
        // The newline goes first, then one carriage return, so "ls\r\n" and "ls\n" both arrive as
        // "ls". Other trailing blanks are kept.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!channel->send(std::move(line))) {
            channel->close_sender();
            return;
        }
    }
}

// A blocking read cannot be cancelled from a coroutine, so it gets a detached thread. That thread
// shares ownership of the channel, which therefore outlives the terminal if need be.
void stdin_reader_thread(std::shared_ptr<LineChannel> channel) {
    std::thread([channel = std::move(channel)]() mutable {
        stdin_reader(std::move(channel), 0);
    }).detach();
}

// ---- Console terminal -----------------------------------------------------------------------

ConsoleTerminal::ConsoleTerminal(bool interactive, std::unique_ptr<Keyboard> keyboard,
                                 std::shared_ptr<LineChannel> lines, Writer write)
    : interactive_(interactive && keyboard != nullptr),
      keyboard_(std::move(keyboard)),
      lines_(std::move(lines)),
      write_(std::move(write)) {}

// Releases a reader thread that is blocked on a full channel.
ConsoleTerminal::~ConsoleTerminal() {
    if (lines_) lines_->close_receiver();
}

// Moves keys typed before the prompt into the input memory and returns true if Esc was among them.
// Draining stops at that Esc, so keys after it stay queued for the next poll.
bool ConsoleTerminal::collect_typeahead() {
    if (!interactive_) return false;
    const bool changed = keyboard_->enter_raw();
    bool esc = false;
    for (;;) {
        auto polled = keyboard_->poll(kTypeaheadPoll);
        if (!polled || !*polled) break;
        const KeyEvent event = **polled;
        if (event.key == Key::Esc) {
            esc = true;
            break;
        }
        with_memory([&](InputMemory& memory) {
            if (add_typeahead_key(memory, event)) memory.typeahead_changed = true;
        });
    }
    keyboard_->leave_raw(changed);
    return esc;
}

void ConsoleTerminal::clear_input_memory() {
    with_memory([](InputMemory& memory) {
        memory.history.clear();
        memory.typeahead.clear();
        memory.draft.clear();
    });
}

boost::asio::awaitable<ReadResult> read_line(std::shared_ptr<ConsoleTerminal> terminal,
                                             ReadOptions options) {
    auto permit = co_await terminal->lock().acquire(options.token);
    // Any failure to get the lock is reported as a cancelled read.
    if (!permit) co_return std::unexpected(cancelled_error());

    // Approval questions also look at typeahead but take Esc as an answer, so they are not prompts
    // and get neither draft nor history.
    const bool prompt_mode = options.typeahead_aware && !options.esc_answers;
    // Raw for the whole read: keys typed right after the prompt must not meet
    // the terminal's own line editing.
    std::optional<RawScope> raw;
    if (terminal->interactive()) raw.emplace(terminal->keyboard());
    if (terminal->interactive() && options.typeahead_aware) {
        const bool esc = terminal->collect_typeahead();
        if (esc && options.esc_answers) {
            // Raw mode ends before the lock is released. In the other order, a waiting read could
            // find the terminal already raw, and this reset would then switch it off underneath
            // that read.
            raw.reset();
            permit->release();
            terminal->set_end_of_input(false);
            co_return std::optional<std::string>(std::string(kEsc));
        }
        // The flag is read and cleared in one step under with_memory, so the note appears once for
        // each batch of typeahead.
        const bool note = terminal->with_memory(
            [](InputMemory& memory) { return std::exchange(memory.typeahead_changed, false); });
        if (note) terminal->write(kTypeaheadNote);
    }
    terminal->write(options.prompt);

    // Starts as end of input, and stays so if there is no channel or it was closed; only a
    // cancelled receive becomes an error.
    ReadResult result = std::optional<std::string>{};
    if (terminal->interactive()) {
        result = co_await edit_line(terminal, options, prompt_mode);
    } else if (auto* lines = terminal->lines()) {
        auto item = co_await lines->receive(options.token);
        if (item) {
            result = std::move(*item);
        } else if (item.error().kind == ErrorKind::Cancelled) {
            result = std::unexpected(cancelled_error());
        }
    }
    raw.reset();
    permit->release();
    // A cancelled read says nothing about the input, so the end-of-input flag keeps its earlier
    // value.
    if (result) terminal->set_end_of_input(!result->has_value());
    co_return result;
}

// ---- Approval -------------------------------------------------------------------------------

std::string approval_header(const session::shell_tool::ToolCallView& request) {
    std::string out = "Turn " + std::to_string(request.turn) + " [shell] wants to run";
    if (request.timeout) out += " (timeout " + std::to_string(*request.timeout) + "s)";
    // The command is shown with its controls made visible: what the user reads is what runs.
    out += ":\n" + common::text::show_controls(request.display) + "\n";
    if (request.policy_note && !common::text::is_blank(*request.policy_note))
        out += "Policy: " + common::text::show_controls(*request.policy_note) + "\n";
    return out;
}

std::string approval_question(bool offer_always) {
    return offer_always ? "Run it? y = once / a = always this session / n = decline command / Esc "
                          "= stop round: "
                        : "Run it? y = once / n = decline command / Esc = stop round: ";
}

std::optional<ApprovalAnswer> parse_approval_answer(std::string_view line, bool offer_always) {
    // Esc is compared with the raw line, before trimming and lowercasing could alter the marker.
    if (line == kEsc) return ApprovalAnswer::StopRound;
    const std::string answer = common::text::ascii_lower(common::text::trim(line));
    if (answer == "y") return ApprovalAnswer::Once;
    // When "always" was not offered, "a" is no answer and the question is asked again, while " Y "
    // is accepted as once.
    if (answer == "a" && offer_always) return ApprovalAnswer::Always;
    if (answer == "n") return ApprovalAnswer::Decline;
    return std::nullopt;
}

boost::asio::awaitable<std::expected<ApprovalAnswer, ProviderError>> ask_approval(
    std::shared_ptr<ConsoleTerminal> terminal, session::shell_tool::ToolCallView request,
    common::CancellationToken token) {
    // The header is written once; after an unclear answer only the question comes back.
    terminal->write(approval_header(request));
    const std::string question = approval_question(request.offer_always);
    for (;;) {
        ReadOptions options;
        options.prompt = question;
        options.typeahead_aware = true;
        options.esc_answers = true;
        options.token = token;
        auto read = co_await read_line(terminal, std::move(options));
        if (!read) co_return std::unexpected(read.error());
        // With input at its end nobody can approve, so the round stops rather than the command
        // running.
        if (!read->has_value()) co_return ApprovalAnswer::StopRound;
        if (auto answer = parse_approval_answer(**read, request.offer_always)) co_return *answer;
    }
}

}  // namespace brelk::code::terminal
