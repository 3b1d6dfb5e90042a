/*
 * Checks console input from raw bytes up to whole answers: bytes become key events, key events
 * drive a line editor, and the editor's echo and outcome decide what a read returns. The first
 * tests call these steps directly, without a terminal. Later ones run read_line and ask_approval
 * as coroutines on the test thread, fed by a pipe or by a pseudo-terminal on which a helper thread
 * types. That helper waits on the captured output before typing, so prompts and keys keep a fixed
 * order without sleeps. Text remembered between reads (history, draft, typeahead) lives in an
 * InputMemory that the terminal tests reach through with_memory.
 */
#include "brelk/code/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "brelk/platform/terminal.hpp"
#include "brelk/test_support/run_coroutine.hpp"

namespace brelk::code::terminal {
namespace {

using namespace std::chrono_literals;

// ---- Key decoding ---------------------------------------------------------------------------

struct DecodeCase {
    std::string bytes;
    std::vector<KeyEvent> keys;
};

// Function keys share one Key value and differ in `number`, so F5 is Key::Function with number 5.
KeyEvent fn(int n) {
    KeyEvent e = plain_key(Key::Function);
    e.number = n;
    return e;
}

TEST(KeyDecoder, Table) {
    // Broken UTF-8 gives U+FFFD without swallowing what follows: E2 82 before "x" yields one
    // replacement and then the x. Carriage return is Enter, while line feed is Ctrl+J, since a
    // control byte maps to its letter (0x0A is the tenth, j). In CSI sequences the second
    // parameter is the modifier plus one, so "1;5C" is 5 - 1 = 4, Ctrl with Right, and "3;2~" is
    // Shift with Delete. Esc before a character means Alt, which is also how an unfinished "\x1b["
    // ends.
    const std::vector<DecodeCase> cases = {
        {"a", {char_key(U'a')}},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         {char_key(U'\u00e9'), char_key(U'\u20ac'), char_key(U'\U0001F600')}},
        {"\xff", {char_key(U'\uFFFD')}},
        {"\xc3", {char_key(U'\uFFFD')}},
        {"\xe2\x82x", {char_key(U'\uFFFD'), char_key(U'x')}},
        {"\r", {plain_key(Key::Enter)}},
        {"\n", {char_key(U'j', kControl)}},
        {"\t", {plain_key(Key::Tab)}},
        {"\x7f", {plain_key(Key::Backspace)}},
        {"\x08", {plain_key(Key::Backspace)}},
        {"\x03\x04\x1a",
         {char_key(U'c', kControl), char_key(U'd', kControl), char_key(U'z', kControl)}},
        {"\x1b", {plain_key(Key::Esc)}},
        {"\x1b\x1b", {plain_key(Key::Esc), plain_key(Key::Esc)}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D",
         {plain_key(Key::Up), plain_key(Key::Down), plain_key(Key::Right), plain_key(Key::Left)}},
        {"\x1bOA\x1bOH\x1bOF", {plain_key(Key::Up), plain_key(Key::Home), plain_key(Key::End)}},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
         {plain_key(Key::Home), plain_key(Key::End), plain_key(Key::Home), plain_key(Key::End),
          plain_key(Key::Home), plain_key(Key::End)}},
        {"\x1b[3~\x1b[2~\x1b[5~\x1b[6~",
         {plain_key(Key::Delete), plain_key(Key::Insert), plain_key(Key::PageUp),
          plain_key(Key::PageDown)}},
        {"\x1b[Z", {plain_key(Key::BackTab, kShift)}},
        {"\x1b[1;5C", {plain_key(Key::Right, kControl)}},
        {"\x1b[3;2~", {plain_key(Key::Delete, kShift)}},
        {"\x1bOP\x1b[15~\x1b[24~", {fn(1), fn(5), fn(12)}},
        {"\x1b"
         "x",
         {char_key(U'x', kAlt)}},
        {"\x1b[", {char_key(U'[', kAlt)}},
        {"\x1b[200~", {plain_key(Key::Paste)}},
        {"x\x1b[Ay", {char_key(U'x'), plain_key(Key::Up), char_key(U'y')}},
    };
    for (const auto& c : cases) {
        // decode_keys treats the bytes as complete input, so an unfinished tail such as a lone Esc
        // or C3 is turned into a key and not held back.
        EXPECT_EQ(decode_keys(c.bytes), c.keys)
            << "bytes of length " << c.bytes.size() << ": " << c.bytes.substr(1);
    }
}

// Unlike decode_keys, a KeyDecoder keeps an unfinished sequence between calls, and `out` is
// appended to, which is why later checks look at out.back().
TEST(KeyDecoder, WaitsForTheRestOfASequenceSplitAcrossReads) {
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    // A single Esc may be the key itself or the start of an arrow or Alt sequence, so nothing is
    // reported yet.
    decoder.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.feed("[", out);
    EXPECT_TRUE(decoder.pending());
    // One chunk both ends a sequence and starts another: "3~" completes Esc [ 3 ~ as Delete, and
    // E2 82 are two of the three bytes of the euro sign, which stay held until AC arrives.
    decoder.feed("3~\xe2\x82", out);
    EXPECT_EQ(out, std::vector<KeyEvent>{plain_key(Key::Delete)});
    decoder.feed("\xac", out);
    EXPECT_EQ(out.back(), char_key(U'\u20ac'));
    EXPECT_FALSE(decoder.pending());
    // A lone Esc is told apart only by the pause after it.
    decoder.feed("\x1b", out);
    // flush stands for that pause: it turns the held Esc into a key without waiting for more
    // bytes.
    decoder.flush(out);
    EXPECT_EQ(out.back(), plain_key(Key::Esc));
}

// ---- The line editor ------------------------------------------------------------------------

struct EditCase {
    std::string name;
    std::string bytes;
    std::string line;    // the buffer at the end
    std::string screen;  // everything written
    LineEditor::Outcome outcome = LineEditor::Outcome::Continue;
};

struct EditRun {
    std::string screen;
    LineEditor::Outcome outcome = LineEditor::Outcome::Continue;
    std::string line;
};

// Runs the bytes through the decoder and a fresh editor, collecting the echo of each key. `start`
// is the text already in the buffer, and prompt_mode decides whether history is available.
EditRun edit(const std::string& bytes, std::vector<std::string> history = {},
             std::string start = {}, bool prompt_mode = true) {
    LineEditor editor(to_u32(start), std::move(history), prompt_mode);
    EditRun run;
    for (const auto& key : decode_keys(bytes)) {
        auto step = editor.key(key);
        run.screen += step.echo;
        run.outcome = step.outcome;
        // The editor is done after the first outcome other than Continue, so keys after Enter, Esc
        // or Ctrl+C are not handed to it. The outcome kept is that of the last key used.
        if (step.outcome != LineEditor::Outcome::Continue) break;
    }
    run.line = editor.line();
    return run;
}

TEST(LineEditor, Table) {
    using O = LineEditor::Outcome;
    // A character typed at the end is echoed alone. Other changes redraw the line: backspaces to
    // its start, the whole text, blanks over leftover columns, then backspaces to the cursor. For
    // "abc" and Backspace that is three backspaces, "ab", one blank and one backspace. For the
    // emoji, the old text has 4 columns and the new one 2, so two blanks follow "ab", and three
    // backspaces leave the cursor at column 1. Submit and Cancel also write a line end; EndOfInput
    // and Escape write nothing.
    const std::vector<EditCase> cases = {
        {"typing at the end writes each character", "ab\r", "ab", "ab\r\n", O::Submit},
        {"a tab shows as a blank", "a\tb", "a\tb", "a b", O::Continue},
        {"backspace at the end", "abc\x7f", "ab", "abc\b\b\bab \b", O::Continue},
        {"backspace at the start does nothing", "\x7f", "", "", O::Continue},
        {"left then insert", "ac\x1b[Db", "abc", "ac\b\bac\b\babc\b", O::Continue},
        {"home and delete", "abc\x1b[H\x1b[3~", "bc", "abc\b\b\babc\b\b\bbc \b\b\b", O::Continue},
        {"end after home", "ab\x1b[H\x1b[F", "ab", "ab\b\bab\b\bab", O::Continue},
        {"right at the end does nothing", "a\x1b[C", "a", "a", O::Continue},
        {"ctrl-c cancels", "ab\x03", "ab", "ab\r\n", O::Cancel},
        {"ctrl-d ends the input", "ab\x04", "ab", "ab", O::EndOfInput},
        {"ctrl-z ends the input", "\x1a", "", "", O::EndOfInput},
        {"ctrl-j submits", "x\n", "x", "x\r\n", O::Submit},
        {"esc goes to the caller", "x\x1b", "x", "x", O::Escape},
        {"control letters and function keys are ignored", "\x01\x1bOP\x1b[5~\x1b[Z\x1b[2~", "", "",
         O::Continue},
        {"a character typed in the middle redraws", "ab\x1b[D\x1b[Dx", "xab",
         "ab\b\bab\b\bab\b\bxab\b\b", O::Continue},
        // Wide characters take two columns, so two backspaces each.
        {"a character typed between wide ones", "\u6f22\u5b57\x1b[Dx", "\u6f22x\u5b57",
         "\u6f22\u5b57\b\b\b\b\u6f22\u5b57\b\b\b\b\u6f22x\u5b57\b\b", O::Continue},
        {"an emoji deleted from the middle", "a\U0001F600b\x1b[D\x7f", "ab",
         "a\U0001F600b\b\b\b\ba\U0001F600b\b\b\b\bab  \b\b\b", O::Continue},
        // A combining mark takes no column: removing it moves the cursor by none.
        {"a combining mark removed", "e\u0301\x7f", "e", "e\u0301\be", O::Continue},
    };
    for (const auto& c : cases) {
        const auto run = edit(c.bytes);
        EXPECT_EQ(run.line, c.line) << c.name;
        EXPECT_EQ(run.screen, c.screen) << c.name;
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
    }
}

TEST(LineEditor, HistoryBrowsing) {
    // Up with an empty history changes nothing.
    EXPECT_EQ(edit("ab\x1b[A").line, "ab");
    EXPECT_EQ(edit("ab\x1b[A").screen, "ab");
    // The newest entry is at the back, so the first Up gives "two" and the second "one". A third
    // Up stays on the oldest entry and does not wrap round.
    const std::vector<std::string> history = {"one", "two"};
    EXPECT_EQ(edit("x\x1b[A", history).line, "two");
    EXPECT_EQ(edit("x\x1b[A\x1b[A", history).line, "one");
    EXPECT_EQ(edit("x\x1b[A\x1b[A\x1b[A", history).line, "one");
    // Up then Down brings back the text being typed.
    EXPECT_EQ(edit("x\x1b[A\x1b[B", history).line, "x");
    // Down moves one entry towards the newest; the typed text returns only after stepping past
    // that one.
    EXPECT_EQ(edit("x\x1b[A\x1b[A\x1b[B", history).line, "two");
    // Outside prompt mode there is no history.
    EXPECT_EQ(edit("x\x1b[A", history, "", false).line, "x");
    // The screen after Up: back to the start, the entry, blanks and back.
    EXPECT_EQ(edit("xyzzy\x1b[A", history).screen, "xyzzy\b\b\b\b\btwo  \b\b");
}

TEST(LineEditor, StartsFromTheDraftAndShowsLineFeedsAsArrows) {
    // The cursor starts behind the draft, so "!" is appended. The buffer keeps the real line feed;
    // the arrow exists just in the displayed text.
    EXPECT_EQ(edit("!", {}, "a\nb").line, "a\nb!");
    EXPECT_EQ(display_text(to_u32("a\nb\tc")), "a\u21b5b c");
}

TEST(LineEditor, DisplayColumns) {
    EXPECT_EQ(display_columns(to_u32("abc")), 3u);
    // Tab and line feed count one column each because they are shown as a blank and an arrow: 3
    // letters + 2 = 5.
    EXPECT_EQ(display_columns(to_u32("a\tb\nc")), 5u);
    EXPECT_EQ(display_columns(to_u32("\u6f22\u5b57")), 4u);                    // CJK
    EXPECT_EQ(display_columns(to_u32("\uac00")), 2u);                          // Hangul
    // The skin tone modifier adds no width to the emoji before it: 2 + 2 + 0 = 4.
    EXPECT_EQ(display_columns(to_u32("\U0001F600\U0001F44D\U0001F3FD")), 4u);  // emoji, skin tone
    // The combining accent and the zero width joiner take no column, which leaves 1 for the "e".
    EXPECT_EQ(display_columns(to_u32("e\u0301\u200d")), 1u);
    EXPECT_EQ(display_columns(to_u32("\u00e9\u0436\u2192")), 3u);  // Latin, Cyrillic, arrow
}

// A line equal to the one before it is not stored again, and an empty line is not stored at all,
// so three calls leave one entry.
TEST(InputMemory, HistoryKeepsOneOfEachRepeatAndTheLastHundred) {
    InputMemory memory;
    remember_line(memory, "a");
    remember_line(memory, "a");
    remember_line(memory, "");
    EXPECT_EQ(memory.history.size(), 1u);
    // With "a" this makes 121 lines. The oldest 21 are dropped from the front, leaving "20" to
    // "119".
    for (int i = 0; i < 120; ++i) remember_line(memory, std::to_string(i));
    EXPECT_EQ(memory.history.size(), kHistoryLimit);
    EXPECT_EQ(memory.history.front(), "20");
    EXPECT_EQ(memory.history.back(), "119");
}

TEST(InputMemory, TypeaheadKeys) {
    InputMemory memory;
    // Backspace removes the whole two-byte é and not just its last byte, Enter is stored as a line
    // feed, and Ctrl+A is ignored.
    for (const auto& key : decode_keys("h\xc3\xa9\x7f\r\x01x")) add_typeahead_key(memory, key);
    EXPECT_EQ(memory.typeahead, "h\nx");
    // The limit is tested before adding: text one byte over it refuses another character, but
    // after Backspace brings it down to exactly the limit, one more is accepted.
    memory.typeahead.assign(kTypeaheadLimit + 1, 'a');
    EXPECT_FALSE(add_typeahead_key(memory, char_key(U'b')));
    EXPECT_TRUE(add_typeahead_key(memory, plain_key(Key::Backspace)));
    EXPECT_TRUE(add_typeahead_key(memory, char_key(U'b')));
}

// ---- Approval answers -----------------------------------------------------------------------

TEST(Approval, Texts) {
    auto view = session::shell_tool::ToolCallView::shell("id", 3, "rm -rf build", 40);
    view.policy_note = "rule rm";
    EXPECT_EQ(approval_header(view),
              "Turn 3 [shell] wants to run (timeout 40s):\nrm -rf build\nPolicy: rule rm\n");
    // Without a timeout the bracketed part of the header disappears, and a note made of blanks
    // counts as none, so the Policy line goes too.
    view.timeout.reset();
    view.policy_note = "  ";
    EXPECT_EQ(approval_header(view), "Turn 3 [shell] wants to run:\nrm -rf build\n");
    EXPECT_EQ(
        approval_question(true),
        "Run it? y = once / a = always this session / n = decline command / Esc = stop round: ");
    EXPECT_EQ(approval_question(false),
              "Run it? y = once / n = decline command / Esc = stop round: ");
}

TEST(Approval, Answers) {
    using A = ApprovalAnswer;
    // Blanks around the letter and its case are ignored.
    EXPECT_EQ(parse_approval_answer(" Y ", true), A::Once);
    EXPECT_EQ(parse_approval_answer("a", true), A::Always);
    // "a" counts only when the always choice is offered. An empty optional means not understood,
    // which makes ask_approval repeat the question.
    EXPECT_EQ(parse_approval_answer("a", false), std::nullopt);
    EXPECT_EQ(parse_approval_answer("N", false), A::Decline);
    EXPECT_EQ(parse_approval_answer("\x1b", false), A::StopRound);
    EXPECT_EQ(parse_approval_answer("", true), std::nullopt);
    // Whole words are not accepted, even ones that begin with a valid letter, and an empty line
    // never stands for a default answer.
    EXPECT_EQ(parse_approval_answer("yes", true), std::nullopt);
}

// ---- Redirected standard input --------------------------------------------------------------

using brelk::test_support::run_coroutine;

// Captures terminal output in memory. The read writes to it while a helper thread waits on it, so
// `text` is guarded by `mutex`.
struct Screen {
    Writer writer() {
        // The writer keeps a pointer to this Screen, so the Screen must outlive any terminal that
        // holds it.
        return [this](std::string_view bytes) {
            {
                std::lock_guard lock(mutex);
                text.append(bytes);
            }
            changed.notify_all();
        };
    }
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
    // Waits until `count` copies of `part` are on the screen.
    bool wait_for(std::string_view part, std::size_t count = 1) {
        std::unique_lock lock(mutex);
        // Each wake-up counts again from the start of the text, so output written before the call
        // counts as well. A wait for the second prompt must therefore ask for 2, as the first is
        // still there. It gives up with false after 10 seconds, so a missing prompt can't block
        // the helper forever.
        return changed.wait_for(lock, 10s, [&] {
            std::size_t found = 0;
            for (auto at = text.find(part); at != std::string::npos;
                 at = text.find(part, at + part.size()))
                ++found;
            return found >= count;
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
};

TEST(StdinReader, LinesWithoutEndingsThenTheEndMarker) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string input = "one\r\ntwo\n\nthree";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    // Four lines and the end marker don't fit in a capacity of 2, so the reader runs on its own
    // thread while the loop below takes lines out.
    auto channel = std::make_shared<LineChannel>(2);
    std::thread reader([&] { stdin_reader(channel, fds[0]); });
    Screen screen;
    auto terminal = std::make_shared<ConsoleTerminal>(false, nullptr, channel, screen.writer());
    std::vector<std::optional<std::string>> got;
    // Six reads for four lines: the last two both return an empty optional, which shows that the
    // end of input stays in force once reached.
    for (int i = 0; i < 6; ++i) {
        ReadOptions options;
        options.prompt = "> ";
        auto r = run_coroutine(read_line(terminal, options));
        ASSERT_TRUE(r);
        got.push_back(*r);
    }
    // The reader still uses fds[0], so it must finish before that descriptor is closed.
    reader.join();
    ::close(fds[0]);
    // Both "\r\n" and "\n" are stripped, a blank line is a real empty string, and "three" counts
    // although nothing ends it.
    const std::vector<std::optional<std::string>> want = {"one",   "two",        "",
                                                          "three", std::nullopt, std::nullopt};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(terminal->end_of_input());
    // The prompt is written for each read, including the two past the end.
    EXPECT_EQ(screen.get(), "> > > > > > ");
}

TEST(StdinReader, InvalidUtf8EndsTheInput) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], "ok\n\xff\nlater\n", 12), 12);
    ::close(fds[1]);
    auto channel = std::make_shared<LineChannel>(kLineChannelCapacity);
    // This can run on the test thread because the channel has room for the few items sent here.
    stdin_reader(channel, fds[0]);
    ::close(fds[0]);
    auto first = run_coroutine(channel->receive({}));
    auto second = run_coroutine(channel->receive({}));
    auto third = run_coroutine(channel->receive({}));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, LineItem("ok"));
    // The bad line is replaced by the end marker, an empty item. The channel is then closed, so
    // "later" is never delivered.
    EXPECT_EQ(*second, LineItem());
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, ErrorKind::Closed);
}

TEST(StdinReader, ReadEndsWithCancellationWhenTheTokenFires) {
    auto channel = std::make_shared<LineChannel>(1);
    Screen screen;
    auto terminal = std::make_shared<ConsoleTerminal>(false, nullptr, channel, screen.writer());
    common::CancellationToken token;
    ReadOptions options;
    options.token = token;
    // The thread holds a copy of the token, and cancelling the copy also cancels the one in
    // `options`. No line is ever sent, so cancellation is the one way this read can end.
    std::thread firer([token] { token.cancel(); });
    auto r = run_coroutine(read_line(terminal, options));
    firer.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().cancelled);
    // A cancelled read doesn't mark the input as ended; later reads may still get lines.
    EXPECT_FALSE(terminal->end_of_input());
    // The sender stops once the receiver is gone.
    terminal.reset();
    EXPECT_FALSE(channel->send(std::string("late")));
}

// ---- Reads from a real terminal -------------------------------------------------------------

struct Pty {
    Pty() {
        // The tests type on the master side and the terminal reads from the slave. EXPECT is used
        // because the ASSERT macros return from the function, which a constructor doesn't allow.
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    // Returns void because ASSERT_EQ needs it. Output is checked in Screen and not read back from
    // the master.
    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int master = -1;
    int slave = -1;
};

struct TerminalFixture : ::testing::Test {
    // An interactive terminal: its keys come from the slave side, so there is no line channel.
    std::shared_ptr<ConsoleTerminal> make() {
        return std::make_shared<ConsoleTerminal>(true, terminal_keyboard(pty.slave), nullptr,
                                                 screen.writer());
    }
    ReadOptions prompt_options() {
        ReadOptions options;
        options.prompt = "> ";
        options.typeahead_aware = true;
        return options;
    }
    Pty pty;
    Screen screen;
};

TEST_F(TerminalFixture, PromptReadEditsRemembersAndRestoresTheMode) {
    auto terminal = make();
    std::thread typist([&] {
        // Waiting for the prompt makes sure the keys belong to this read and were not typed ahead
        // of it.
        if (screen.wait_for("> ")) pty.type("hellp\x7fo\r");
    });
    auto r = run_coroutine(read_line(terminal, prompt_options()));
    typist.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::string>("hello"));
    // The read switches the terminal to raw mode for its own time and must put the old mode back.
    EXPECT_FALSE(*platform::is_raw(pty.slave));
    EXPECT_FALSE(terminal->end_of_input());
    EXPECT_EQ(terminal->with_memory([](InputMemory& m) { return m.history; }),
              std::deque<std::string>{"hello"});

    std::thread again([&] {
        if (screen.wait_for("> ", 2)) pty.type("\x1b[A\r");
    });
    r = run_coroutine(read_line(terminal, prompt_options()));
    again.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::string>("hello"));
    // The typo shows as a redraw: after "hellp", Backspace goes back 5 columns, writes "hell" and
    // a blank, and steps back once. In the second read Up starts from an empty line, so "hello"
    // follows the prompt with no backspaces.
    EXPECT_EQ(screen.get(), "> hellp\b\b\b\b\bhell \bo\r\n> hello\r\n");
}

TEST_F(TerminalFixture, TypeaheadIsCollectedAndNoted) {
    auto terminal = make();
    {
        // Typed while raw, as during a collection tick.
        auto raw = platform::RawMode::enter(pty.slave);
        // Raw mode matters here: in line mode the terminal driver would hold back "pwd" until a
        // line end and handle \x03 itself.
        ASSERT_TRUE(raw);
        pty.type("ls\rpwd\x1b[A\x03");
        // The bytes must have reached the slave side before collecting, or there might be nothing
        // to collect.
        ASSERT_TRUE(*platform::wait_readable(pty.slave, 10s));
        // Collecting is done while holding the terminal's lock. The permit and raw mode both end
        // with this block, before read_line starts.
        auto permit = terminal->lock().try_acquire();
        ASSERT_TRUE(permit);
        EXPECT_FALSE(terminal->collect_typeahead());
    }
    // Enter is kept as a line feed, while Up and Ctrl+C leave no trace in the text.
    EXPECT_EQ(terminal->with_memory([](InputMemory& m) { return m.typeahead; }), "ls\npwd");
    std::thread typist([&] {
        if (screen.wait_for("> ")) pty.type("\x04");
    });
    auto r = run_coroutine(read_line(terminal, prompt_options()));
    typist.join();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(terminal->end_of_input());
    // The note comes once, before the prompt; the collected text itself is not echoed or put on
    // the line.
    EXPECT_EQ(screen.get(), std::string(kTypeaheadNote) + "> ");
    terminal->clear_input_memory();
    EXPECT_EQ(terminal->with_memory([](InputMemory& m) { return m.typeahead; }), "");
}

TEST_F(TerminalFixture, CtrlCCancelsAndDropsTheText) {
    auto terminal = make();
    std::thread typist([&] {
        if (screen.wait_for("> ")) pty.type("abc\x03");
    });
    auto r = run_coroutine(read_line(terminal, prompt_options()));
    typist.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().cancelled);
    // Ctrl+C is a decision to discard, so no draft is kept, in contrast to a fired token.
    EXPECT_EQ(terminal->with_memory([](InputMemory& m) { return m.draft; }), "");
    EXPECT_EQ(screen.get(), "> abc\r\n");
}

TEST_F(TerminalFixture, FiredTokenKeepsTheTextAsDraft) {
    auto terminal = make();
    common::CancellationToken token;
    auto options = prompt_options();
    options.token = token;
    std::thread typist([&] {
        if (screen.wait_for("> ")) pty.type("draft me");
        // The echo proves that the whole text was handled; cancelling earlier could leave just
        // part of it in the draft.
        if (screen.wait_for("draft me")) token.cancel();
    });
    auto r = run_coroutine(read_line(terminal, options));
    typist.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_EQ(terminal->with_memory([](InputMemory& m) { return m.draft; }), "draft me");
    // The next prompt starts from it.
    std::thread again([&] {
        if (screen.wait_for("> ", 2)) pty.type("!\r");
    });
    r = run_coroutine(read_line(terminal, prompt_options()));
    again.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::string>("draft me!"));
}

TEST_F(TerminalFixture, EscAtThePromptCancelsBackgroundTasksOnlyWhenThereAreSome) {
    auto terminal = make();
    std::atomic<int> calls = 0;
    std::atomic<bool> tasks_running = false;
    auto options = prompt_options();
    options.background_cancel = [&] {
        // Esc is ignored when this says no; the typing goes on.
        if (++calls == 1) pty.type("c\r");
        return tasks_running.load();
    };
    std::thread typist([&] {
        if (screen.wait_for("> ")) pty.type("ab");
        if (screen.wait_for("ab")) pty.type("\x1b");
    });
    auto r = run_coroutine(read_line(terminal, options));
    typist.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::string>("abc"));
    EXPECT_EQ(calls.load(), 1);
    // Moves the counter away from 0, so the callback doesn't type "c" and Enter again in the
    // second half.
    calls = 10;

    tasks_running = true;
    std::thread second([&] {
        if (screen.wait_for("> ", 2)) pty.type("xy");
        if (screen.wait_for("xy")) pty.type("\x1b");
    });
    r = run_coroutine(read_line(terminal, options));
    second.join();
    ASSERT_TRUE(r);
    // A cancel that took effect ends the read with an empty line, not an error or end of input,
    // and the unfinished "xy" is kept as the draft.
    EXPECT_EQ(*r, std::optional<std::string>(""));
    EXPECT_NE(screen.get().find(kCancelledBackground), std::string::npos);
    EXPECT_EQ(terminal->with_memory([](InputMemory& m) { return m.draft; }), "xy");
}

TEST_F(TerminalFixture, ApprovalPromptAsksAgainUntilItUnderstands) {
    auto terminal = make();
    auto view = session::shell_tool::ToolCallView::shell("id", 2, "make test", std::nullopt);
    // With this choice withdrawn, "a" is refused just like "yes", so two more questions follow.
    view.offer_always = false;
    std::thread typist([&] {
        // Each answer waits for one more copy of the question, so it can't run ahead into the
        // previous read.
        if (screen.wait_for("Run it?")) pty.type("a\r");
        if (screen.wait_for("Run it?", 2)) pty.type("yes\r");
        if (screen.wait_for("Run it?", 3)) pty.type(" Y \r");
    });
    auto answer = run_coroutine(ask_approval(terminal, view, {}));
    typist.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ApprovalAnswer::Once);
    const std::string question = approval_question(false);
    // The header is written once; just the question is repeated after an answer that was not
    // understood.
    EXPECT_EQ(screen.get(), "Turn 2 [shell] wants to run:\nmake test\n" + question + "a\r\n" +
                                question + "yes\r\n" + question + " Y \r\n");
}

TEST_F(TerminalFixture, EscTypedBeforeTheApprovalPromptStopsTheRound) {
    auto terminal = make();
    auto view = session::shell_tool::ToolCallView::shell("id", 1, "rm x", std::nullopt);
    // Entered before typing, so the Esc can be read at once without a line end.
    auto raw = platform::RawMode::enter(pty.slave);
    ASSERT_TRUE(raw);
    pty.type("\x1b");
    ASSERT_TRUE(*platform::wait_readable(pty.slave, 10s));
    auto answer = run_coroutine(ask_approval(terminal, view, {}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ApprovalAnswer::StopRound);
    // The waiting Esc is noticed before the question is written, so the user isn't asked at all.
    EXPECT_EQ(screen.get().find("Run it?"), std::string::npos);
}

TEST_F(TerminalFixture, EndOfInputAtTheApprovalPromptStopsTheRound) {
    auto terminal = make();
    auto view = session::shell_tool::ToolCallView::shell("id", 1, "rm x", std::nullopt);
    std::thread typist([&] {
        if (screen.wait_for("Run it?")) pty.type("\x04");
    });
    auto answer = run_coroutine(ask_approval(terminal, view, {}));
    typist.join();
    ASSERT_TRUE(answer);
    // Ctrl+D stops the round, which is more than declining the one command, and the terminal
    // remembers that input has ended.
    EXPECT_EQ(*answer, ApprovalAnswer::StopRound);
    EXPECT_TRUE(terminal->end_of_input());
}

}  // namespace
}  // namespace brelk::code::terminal
