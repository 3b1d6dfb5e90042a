// Runs the real brelk-code console (--interactive) against a scripted OpenAI-compatible model:
// piped scripts of slash commands and prompts, and a session under a pseudo-terminal that types a
// prompt, answers an approval, stops a round with Esc and leaves with Ctrl-D.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using namespace std::chrono_literals;

struct ConsoleTempDir : brelk::test_support::TempDir {
    ConsoleTempDir() : brelk::test_support::TempDir("brelk-e2e-console") {
        fs::create_directories(path() / "work");
    }
};

ScriptedResponse console_answer(const std::string& text) {
    nlohmann::json chunk = {
        {"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse console_shell_call(const std::string& id, const std::string& command) {
    nlohmann::json arguments = {{"command", command}};
    nlohmann::json call = {{"index", 0},
                           {"id", id},
                           {"type", "function"},
                           {"function", {{"name", "shell"}, {"arguments", arguments.dump()}}}};
    nlohmann::json chunk = {
        {"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse console_listing() { return ScriptedResponse::models(R"({"data":[{"id":"m"}]})"); }

std::vector<std::string> console_args(const ScriptedServer& server) {
    return {"--interactive", "--base-url", server.url("/v1"), "--model", "m",
            "--api-key-env", "TEST_KEY",   "--allow-http"};
}

std::vector<std::string> console_env(const ConsoleTempDir& temp) {
    return {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(), "TEST_KEY=sk-e2e",
            "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin", "TERM=dumb"};
}

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

Run run_piped(const ConsoleTempDir& temp, const ScriptedServer& server, const std::string& input,
              const std::vector<std::string>& extra = {}) {
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = console_args(server);
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = console_env(temp);
    options.working_directory = (temp.path() / "work").string();
    auto done = brelk::platform::run_process(std::move(options), input, std::chrono::seconds(120));
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return Run{done->exit_code, done->out, done->err};
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

TEST(ConsolePiped, SlashCommandsWriteTheirTextsToStandardErrorOnly) {
    ConsoleTempDir temp;
    ScriptedServer server;
    for (int i = 0; i < 4; ++i) server.push(console_listing());
    const auto run = run_piped(
        temp, server,
        "/HELP\n/help me\n  /status\n/tasks\n/tasks cancel 0\n/tasks bogus\n/draft\n/bogus\n"
        "/provider a b c\n/provider nosuch\n/new\n/status\n/exit\nnever read\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> texts = {
        "Provider: custom | Model: m | Effort: default\n",
        "Type a message and press Enter. Esc stops the round and background tasks. /help lists "
        "commands.\n",
        "/help                        List commands and keyboard shortcuts.\r\n",
        "/tasks [cancel <n>|all]      List or cancel running background tasks.\r\n",
        "Ctrl+C exits at the prompt.\n",
        "> Usage: /help\n",
        "No usage yet.\n",
        "> No running background tasks.\n",
        "> Unknown running task: 0\n",
        "> Usage: /tasks [cancel <n>|all]\n",
        "> No saved draft.\n",
        "> Unknown command. Type /help; use /paste to send literal text.\n",
        "> Usage: /provider <name> [model]\n",
        "> Unknown provider. Use /provider to list presets.\n",
        "> New session: ",
    };
    for (const auto& text : texts)
        EXPECT_TRUE(contains(run.err, text)) << text << "\nin:\n" << run.err;
    EXPECT_FALSE(contains(run.err, "never read"));
}

TEST(ConsolePiped, PromptsAnswerOnStandardOutputAndApprovalsReadTheNextLine) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    server.push(console_answer("first answer"));
    server.push(console_shell_call("call_1", "echo approved-run"));
    server.push(console_answer("ran it"));
    server.push(console_listing());
    const auto run = run_piped(temp, server, "hello\n\n   \nplease run\n Y \n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "first answer\nran it\n");
    // The model gave no time-out, so none is shown.
    EXPECT_TRUE(contains(run.err, "Turn 1 [shell] wants to run:\necho approved-run\n")) << run.err;
    EXPECT_TRUE(contains(
        run.err,
        "Run it? y = once / a = always this session / n = decline command / Esc = stop round: "))
        << run.err;
}

TEST(ConsolePiped, FailedRoundsShowTheServersWordsAndWhatTheModelWroteBeforeTheCut) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    server.push(ScriptedResponse::body(
        404, R"({"error":{"message":"The model `m` does not exist.","code":"model_not_found"}})"));
    nlohmann::json cut = {
        {"choices", {{{"delta", {{"content", "Half an answer"}}}, {"finish_reason", "length"}}}}};
    server.push(ScriptedResponse::sse({cut.dump()}));
    server.push(console_answer("whole"));
    server.push(console_listing());
    const auto run = run_piped(temp, server, "first\nsecond\nthird\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Half an answer\nwhole\n");
    // What was cut stays in the conversation the model reads next.
    std::vector<std::string> bodies;
    for (const auto& r : server.requests()) {
        if (r.target.ends_with("/chat/completions")) bodies.push_back(r.body);
    }
    ASSERT_EQ(bodies.size(), 3u);
    const auto messages = nlohmann::json::parse(bodies[2])["messages"];
    bool kept = false;
    for (const auto& m : messages)
        kept = kept ||
               (m.value("role", "") == "assistant" && m.value("content", "") == "Half an answer");
    EXPECT_TRUE(kept) << messages.dump();
    EXPECT_TRUE(contains(
        run.err, "Model API returned HTTP 404. The server said: The model `m` does not exist.\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err,
                         "Model API stopped before completing its response: it reached the "
                         "model's output limit. Ask for a shorter answer, or ask it to continue "
                         "where it stopped.\n"))
        << run.err;
    EXPECT_FALSE(contains(run.err, "sk-e2e")) << run.err;
}

TEST(ConsolePiped, AutoAndNeverApprovalRunAllowedCommandsWithoutAsking) {
    for (const std::string mode : {"auto", "never"}) {
        ConsoleTempDir temp;
        ScriptedServer server;
        server.push(console_listing());
        server.push(console_shell_call("call_1", "echo ran-$((6*7))"));
        server.push(console_answer("ran it"));
        server.push(console_listing());
        const auto run = run_piped(temp, server, "please run\n", {"--approval", mode});
        EXPECT_EQ(run.code, 0) << mode << run.err;
        EXPECT_EQ(run.out, "ran it\n") << mode << run.err;
        EXPECT_FALSE(contains(run.err, "Run it?")) << mode << run.err;
        // The command ran: its output went back to the model.
        std::string bodies;
        for (const auto& r : server.requests()) bodies += r.body;
        EXPECT_TRUE(contains(bodies, "ran-42")) << mode << run.err;
        EXPECT_FALSE(contains(bodies, "The user declined this command.")) << mode;
    }
}

TEST(ConsolePiped, EndOfInputAtTheApprovalStopsTheRoundAndTheConsole) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    server.push(console_shell_call("call_1", "echo never"));
    server.push(console_listing());
    const auto run = run_piped(temp, server, "run something\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "Interrupted. Changes already made are not undone.\n"))
        << run.err;
}

TEST(ConsolePiped, PasteMarkerJoinsLinesIntoOnePrompt) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    server.push(console_answer("pasted"));
    server.push(console_listing());
    const auto run =
        run_piped(temp, server, "\"\"\"\nline one\n\"\"\" \nline two\n\"\"\"\n/exit\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "pasted\n");
    bool found = false;
    for (const auto& request : server.requests()) {
        if (contains(request.body, "line one\\n\\\"\\\"\\\" \\nline two")) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(contains(run.err, "... ... ... "));
}

TEST(ConsolePiped, TasksListsAndCancelsABackgroundCommand) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    nlohmann::json arguments = {{"command", "sleep 30"}, {"background", true}};
    nlohmann::json call = {{"index", 0},
                           {"id", "call_bg"},
                           {"type", "function"},
                           {"function", {{"name", "shell"}, {"arguments", arguments.dump()}}}};
    nlohmann::json chunk = {
        {"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    server.push(ScriptedResponse::sse({chunk.dump()}));
    server.push(console_answer("started it"));
    // Rounds the session may start by itself for the task's notice.
    for (int i = 0; i < 4; ++i) server.push(console_answer("noted"));
    const auto run =
        run_piped(temp, server, "start a task\ny\n/tasks\n/tasks cancel 1\n/tasks\n/exit\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("started it\n")) << run.out;
    std::smatch listed;
    ASSERT_TRUE(std::regex_search(run.err, listed,
                                  std::regex(R"(1\. ([0-9a-f]{32}) \(\d+s\) — sleep 30\n)")))
        << run.err;
    EXPECT_TRUE(contains(run.err, "Cancelled task " + listed[1].str() + ".\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "No running background tasks.\n")) << run.err;
}

TEST(ConsolePiped, ModelSwitchingChecksTheListing) {
    ConsoleTempDir temp;
    ScriptedServer server;
    for (int i = 0; i < 12; ++i) server.push(console_listing());
    const auto run =
        run_piped(temp, server, "/status\n/provider\n/model\n/model x\n/model m\n/status\n/exit\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(
        run.err, "> Provider: custom | Model: m | Effort: default\nProviders: ollama-cloud, "))
        << run.err;
    EXPECT_TRUE(contains(run.err, "> Provider: custom | Model: m | Effort: default\nModels: m\n"))
        << run.err;
    EXPECT_TRUE(contains(
        run.err, "> Model not listed; selection unchanged. List models before choosing an ID.\n"))
        << run.err;
    // Nothing to share before the first prompt: the switch moves to a new session folder.
    std::smatch first;
    std::smatch second;
    const std::regex session(R"(\| Session: ([0-9a-f]{32})\n)");
    ASSERT_TRUE(std::regex_search(run.err, first, session)) << run.err;
    const std::string rest = first.suffix();
    ASSERT_TRUE(std::regex_search(rest, second, session)) << run.err;
    EXPECT_NE(first[1].str(), second[1].str());
}

// Reads a pipe until `text` shows up; false at its end.
bool read_until(const brelk::platform::PipeEnd& pipe, std::string& seen, const std::string& text) {
    while (seen.find(text) == std::string::npos) {
        char buffer[1024];
        auto n = pipe.read_some(buffer);
        if (!n || *n == 0) return false;
        seen.append(buffer, *n);
    }
    return true;
}

TEST(ConsolePiped, CtrlCWhileWaitingForALineEndsWith130AndDuringARoundInterruptsIt) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    ScriptedResponse silent;
    silent.no_head = true;
    server.push(silent);
    server.push(console_listing());
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = console_args(server);
    options.environment = console_env(temp);
    options.working_directory = (temp.path() / "work").string();
    auto child = brelk::platform::Process::spawn(options);
    ASSERT_TRUE(child) << child.error().message();
    auto in = child->take_stdin();
    auto err = child->take_stderr();
    std::string seen;
    ASSERT_TRUE(read_until(err, seen, "\n> ")) << seen;
    ASSERT_TRUE(in.write_all("wait for a reply\n"));
    // The round is being followed once the model was asked.
    ASSERT_TRUE(server.wait_for_requests(2)) << seen;
    ::kill(child->id(), SIGINT);
    ASSERT_TRUE(read_until(err, seen, "Interrupted. Changes already made are not undone.\n"))
        << seen << "exit " << child->wait().value_or(-1);
    ASSERT_TRUE(read_until(err, seen, "\n> ")) << seen;
    ::kill(child->id(), SIGINT);
    auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 130) << seen;
}

// ---- Under a pseudo-terminal ------------------------------------------------------------------

// brelk-code on the slave side of a pty; the test types on the master side and reads the screen.
class PtySession {
  public:
    PtySession(const ConsoleTempDir& temp, const ScriptedServer& server) {
        termios mode{};
        ::cfmakeraw(&mode);
        // A cooked terminal, as a shell leaves it.
        mode.c_iflag = ICRNL | IXON;
        mode.c_oflag = OPOST | ONLCR;
        mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
        mode.c_cflag = CS8 | CREAD;
        mode.c_cc[VINTR] = 3;
        mode.c_cc[VEOF] = 4;
        mode.c_cc[VERASE] = 0x7f;
        mode.c_cc[VSUSP] = 26;
        mode.c_cc[VMIN] = 1;
        ::cfsetspeed(&mode, B38400);
        initial_ = mode;
        std::vector<std::string> args = console_args(server);
        std::vector<std::string> env = console_env(temp);
        const std::string work = (temp.path() / "work").string();
        pid_ = ::forkpty(&master_, nullptr, &mode, nullptr);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            if (::chdir(work.c_str()) != 0) ::_exit(127);
            std::vector<char*> argv;
            std::string program = BRELK_CODE_EXE;
            // As root the agent runs without capabilities, like a user's agent: commands then
            // meet the checks a user's commands meet.
            std::vector<std::string> drop = {"/usr/bin/setpriv", "--bounding-set=-all",
                                             "--inh-caps=-all", "--", program};
            if (::geteuid() == 0 && ::access(drop[0].c_str(), X_OK) == 0) {
                program = drop[0];
                for (auto& d : drop) argv.push_back(d.data());
            } else {
                argv.push_back(program.data());
            }
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    }

    ~PtySession() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads the screen until `text` has appeared `count` times after `from`; false after 60 s.
    bool wait_for(const std::string& text, std::size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            std::size_t found = 0;
            for (auto at = screen_.find(text); at != std::string::npos;
                 at = screen_.find(text, at + text.size()))
                ++found;
            if (found >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!read_some(200ms)) return false;
        }
    }

    // Waits for the program to end and returns its exit code (-1 on a signal).
    int wait_exit() {
        while (read_some(200ms)) {
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -2;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    termios mode() const {
        termios t{};
        ::tcgetattr(master_, &t);
        return t;
    }
    const termios& initial() const { return initial_; }
    // The path of the terminal the program runs under.
    std::string slave_name() const { return ::ptsname(master_); }
    const std::string& screen() const { return screen_; }
    // Reads what the program wrote within a short while.
    void pump() { read_some(100ms); }

  private:
    // False once the slave side is closed.
    bool read_some(std::chrono::milliseconds timeout) {
        pollfd p{master_, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0) return errno == EINTR;
        if (n == 0) return true;
        char buffer[4096];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;
        screen_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    termios initial_{};
    std::string screen_;
};

// The chat request bodies the scripted model received.
std::vector<std::string> chat_bodies(const ScriptedServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
        if (r.target.ends_with("/chat/completions")) out.push_back(r.body);
    }
    return out;
}

TEST(ConsolePty, ApprovalShowsTheControlsOfTheCommand) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    // Erase the line and return to its start: a raw terminal would show only "ls -la".
    server.push(console_shell_call("call_1", "echo hidden > marker.txt; # \x1b[2K\rls -la"));
    server.push(console_answer("declined"));
    server.push(console_listing());

    PtySession pty(temp, server);
    ASSERT_TRUE(pty.wait_for("\n> ")) << pty.screen();
    pty.type("list the files\r");
    ASSERT_TRUE(pty.wait_for("Esc = stop round: ")) << pty.screen();
    EXPECT_NE(pty.screen().find("echo hidden > marker.txt; # \\x1b[2K\\rls -la"), std::string::npos)
        << pty.screen();
    EXPECT_EQ(pty.screen().find("\x1b[2K"), std::string::npos) << pty.screen();
    pty.type("n\r");
    ASSERT_TRUE(pty.wait_for("declined")) << pty.screen();
    ASSERT_TRUE(pty.wait_for("\n> ", 2)) << pty.screen();
    pty.type("\x04");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
    EXPECT_FALSE(fs::exists(temp.path() / "work" / "marker.txt"));
}

TEST(ConsolePty, CommandsCannotReachTheTerminal) {
    ConsoleTempDir temp;
    ScriptedServer server;
    PtySession pty(temp, server);
    server.push(console_listing());
    server.push(
        console_shell_call("call_1", std::string(BRELK_E2E_TTY_PROBE) + " " + pty.slave_name()));
    server.push(console_answer("probed"));
    server.push(console_listing());

    ASSERT_TRUE(pty.wait_for("\n> ")) << pty.screen();
    pty.type("probe the terminal\r");
    ASSERT_TRUE(pty.wait_for("Esc = stop round: ")) << pty.screen();
    pty.type("y\r");
    ASSERT_TRUE(pty.wait_for("probed")) << pty.screen();
    ASSERT_TRUE(pty.wait_for("\n> ", 2)) << pty.screen();
    pty.type("\x04");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();

    const auto bodies = chat_bodies(server);
    ASSERT_EQ(bodies.size(), 2u);
    const std::string& report = bodies[1];
    // No controlling terminal: /dev/tty is not there for the command.
    EXPECT_NE(report.find("dev-tty: ENXIO"), std::string::npos) << report;
    EXPECT_EQ(report.find("dev-tty-sti"), std::string::npos) << report;
    // Its standard streams are pipes, and the agent's terminal is not its own.
    for (const std::string line : {"fd0-sti: ENOTTY", "fd1-sti: ENOTTY", "fd2-sti: ENOTTY"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("pts-sti: ok"), std::string::npos) << report;
    EXPECT_NE(report.find("pts-sti: E"), std::string::npos) << report;
    // Nothing was typed into the console: the pushed line would have been echoed as input.
    EXPECT_EQ(pty.screen().find("> id"), std::string::npos) << pty.screen();
}

TEST(ConsolePty, PromptApprovalEscAndCtrlD) {
    ConsoleTempDir temp;
    ScriptedServer server;
    server.push(console_listing());
    server.push(console_shell_call("call_1", "echo pty-approved"));
    server.push(console_answer("the command ran"));
    ScriptedResponse silent;
    silent.no_head = true;
    server.push(silent);
    server.push(console_listing());
    server.push(console_listing());

    PtySession pty(temp, server);
    // A prompt at the start of a line ("-> exit 0" of a command line is no prompt). The
    // terminal shows each line feed as CR LF.
    ASSERT_TRUE(pty.wait_for("\n> ")) << pty.screen();
    pty.type("run the command\r");
    ASSERT_TRUE(pty.wait_for(
        "Run it? y = once / a = always this session / n = decline command / Esc = stop round: "))
        << pty.screen();
    EXPECT_TRUE(pty.wait_for("echo pty-approved")) << pty.screen();
    pty.type("y\r");
    ASSERT_TRUE(pty.wait_for("the command ran")) << pty.screen();
    ASSERT_TRUE(pty.wait_for("\n> ", 2)) << pty.screen();

    pty.type("wait forever\r");
    // The round is running once the model was asked a second time.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t chats = 0;
    while (chats < 3 && std::chrono::steady_clock::now() < deadline) {
        chats = 0;
        for (const auto& r : server.requests()) {
            if (r.target.ends_with("/chat/completions")) ++chats;
        }
        if (chats < 3) pty.pump();
    }
    ASSERT_EQ(chats, 3u) << pty.screen();
    // Text typed while the round runs is kept; Esc stops the round.
    pty.type("typed ahead\r");
    pty.type("\x1b");
    ASSERT_TRUE(pty.wait_for("Interrupted. Changes already made are not undone.")) << pty.screen();
    ASSERT_TRUE(pty.wait_for("Typeahead saved as a draft. Use /draft to edit it.\r\n> "))
        << pty.screen();
    pty.type("/draft\r");
    ASSERT_TRUE(pty.wait_for("Draft restored. Edit, then press Enter to submit.\r\n> typed ahead"))
        << pty.screen();
    // Ctrl-C at the prompt drops the line and shows a fresh prompt.
    pty.type("\x03");
    ASSERT_TRUE(pty.wait_for("\n> ", 5)) << pty.screen();
    pty.type("\x04");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
    const termios after = pty.mode();
    EXPECT_EQ(after.c_lflag, pty.initial().c_lflag);
    EXPECT_EQ(after.c_iflag, pty.initial().c_iflag);
}

}  // namespace
