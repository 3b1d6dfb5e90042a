// Runs the real brelk-code program and checks its exact outputs and exit codes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A pipe whose ends close with it.
struct Pipe {
    std::array<int, 2> fd{-1, -1};
    Pipe() {
        if (::pipe2(fd.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~Pipe() {
        for (int f : fd) {
            if (f >= 0) ::close(f);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

// Runs the program with exactly these arguments and environment entries
// ("NAME=value"), standard input empty, and collects both outputs.
Outcome run_program(const fs::path& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, bool stdout_closed = false) {
    Pipe in;
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    in.close_end(0);
    in.close_end(1);  // empty standard input
    out.close_end(1);
    err.close_end(1);
    if (stdout_closed) out.close_end(0);  // nobody reads standard output

    Outcome outcome;
    std::array<pollfd, 2> fds{pollfd{out.fd[0], POLLIN, 0}, pollfd{err.fd[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
    int open_count = stdout_closed ? 1 : 2;
    while (open_count > 0) {
        // A generous bound: the program ends at once; a hang fails the test.
        const int ready = ::poll(fds.data(), fds.size(), 60'000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::array<char, 4096> buf{};
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

const std::string kHelp =
    "Brelk Code runs coding tasks in the current directory.\n"
    "\n"
    "Options:\n"
    "  --provider <name>          Provider preset (ollama-cloud, ollama, openai, codex, "
    "openrouter, gemini, "
    "deepseek, mistral, groq, kimi, zai, minimax, lmstudio, vllm, huggingface, together, "
    "fireworks, cerebras, "
    "nvidia, deepinfra, vercel, llamacpp, yandex, azure, bedrock, alibaba, anthropic, xai, "
    "gigachat). Default: "
    "ollama-cloud.\n"
    "  --base-url <url>           OpenAI-compatible API root, including its version path\n"
    "  --model <id>               Provider model ID (or set OPENAI_MODEL)\n"
    "  --effort <level>           Reasoning effort level, or default\n"
    "  --api-key-env <name>       Environment variable containing the provider's bearer token\n"
    "  --allow-http               Allow unencrypted HTTP to a non-loopback model API\n"
    "  --max-turns <n>            Optional maximum model turns per request\n"
    "  --max-seconds <n>          Optional maximum duration in seconds per request\n"
    "  --context-tokens <n>       Explicit estimated input token budget\n"
    "  --provider-context <n>     Context window declared by the provider configuration\n"
    "  --context-cap <n>          Upper bound applied to the resolved provider context window\n"
    "  --archive [bool]           Keep full original events on disk (default: true)\n"
    "  --read-only [bool]         Block filesystem writes outside the session scratch directory\n"
    "  --approval <mode>          Command permissions (ask, auto or never)\n"
    "  --policy <path>            Path to a JSON command policy file\n"
    "  --no-policy                Disable command policy restrictions\n"
    "  --log-level <level>        Write model and shell call diagnostics to execution.log\n"
    "  --attach <path>            Attach a local PNG, JPEG, WAV, MP3 or PDF (repeatable)\n"
    "  --output-format <fmt>      Final answer format (human or json)\n"
    "  --interactive              Read one message per line and continue the conversation\n"
    "  --resume <id>              Append the task to a saved session by ID\n"
    "  --continue                 Append the task to the most recently updated session\n"
    "  --fork                     Fork the active parent session's conversation context\n"
    "  --version                  Show version information\n"
    "  -h, --help                 Show help and usage information\n"
    "\n"
    "Commands:\n"
    "  acp                        Serve Agent Client Protocol v2 over standard input and output\n"
    "  models                     List provider model IDs as JSON\n"
    "  login                      Continue with ChatGPT to authorize use of your plan\n"
    "  logout                     Sign out of the active ChatGPT account\n"
    "  clean                      Delete saved sessions older than the retention period\n";

class BrelkCode : public ::testing::Test {
  protected:
    fs::path data() const { return temp_.path() / "data"; }

    Outcome run(const std::vector<std::string>& args) const {
        return run_program(BRELK_CODE_EXE, args, {"BRELK_TOV_AGENT_DATA=" + data().string()});
    }
    Outcome run_with(const std::vector<std::string>& args,
                     const std::vector<std::string>& env) const {
        return run_program(BRELK_CODE_EXE, args, env);
    }

    brelk::test_support::TempDir temp_{"brelk-e2e-cli"};
};

TEST_F(BrelkCode, VersionText) {
    const Outcome o = run({"--version"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_TRUE(std::regex_match(o.out, std::regex("0\\.1\\.151\\+[0-9a-f]{40} \\(portable\\)\n")))
        << o.out;
    EXPECT_EQ(o.err, "");
    // The first start prepared the data folder.
    EXPECT_EQ(mode_of(data()), 0700u);
    EXPECT_EQ(mode_of(data() / "cache"), 0700u);
    EXPECT_EQ(run({"--model", "m", "--version=x"}).out, o.out);
}

TEST_F(BrelkCode, OutputNobodyReadsIsIgnored) {
    const Outcome o =
        run_program(BRELK_CODE_EXE, {"--help"}, {"BRELK_TOV_AGENT_DATA=" + data().string()}, true);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.err, "");
}

TEST_F(BrelkCode, HelpTexts) {
    for (const char* flag : {"--help", "-h", "-?"}) {
        const Outcome o = run({flag});
        EXPECT_EQ(o.exit_code, 0) << flag;
        EXPECT_EQ(o.out, kHelp) << flag;
        EXPECT_EQ(o.err, "") << flag;
    }
    // Help before the command word wins over the mode.
    EXPECT_EQ(run({"-h", "acp"}).out, kHelp);
}

TEST_F(BrelkCode, UsageTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"acp", "--help"},
         "Serve Agent Client Protocol v2 over standard input and output.\nUsage: brelk-code acp "
         "[options]\n"},
        {{"--model", "m", "acp", "-?"},
         "Serve Agent Client Protocol v2 over standard input and output.\nUsage: brelk-code acp "
         "[options]\n"},
        {{"models", "--provider", "-h"},
         "List provider model IDs as JSON.\nUsage: brelk-code models [--provider <name>] "
         "[--base-url <url>] "
         "[--api-key-env <name>] [--allow-http]\n"},
        {{"login", "-?"}, "Usage: brelk-code login [--account <label>] [--status] [--active]\n"},
        {{"logout", "--help"}, "Usage: brelk-code logout\n"},
        {{"clean", "-h"}, "Usage: brelk-code clean [--older-than <days>]\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.exit_code, 0) << c.args.front();
        EXPECT_EQ(o.out, c.text) << c.args.front();
        EXPECT_EQ(o.err, "") << c.args.front();
    }
}

TEST_F(BrelkCode, ParserRefusals) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "Unrecognized command or argument '--bogus'.", 1},
        {{"--model", "x", "models"}, "Unrecognized command or argument '--model'.", 1},
        {{"--interactive", "maybe"}, "Unrecognized command or argument 'maybe'.", 1},
        {{"--model"}, "Required argument missing for option: '--model'.", 1},
        {{"--archive="}, "Invalid boolean value '' for --archive.", 1},
        {{"--max-turns", "2147483648"},
         "Cannot parse argument '2147483648' for option '--max-turns' as integer.",
         1},
        {{"--log-level", "loud"}, "Invalid --log-level value: 'loud'.", 1},
        {{"--output-format", "xml"},
         "Argument 'xml' not recognized. Must be one of: 'human', 'json'.",
         1},
        {{"logout", "now"}, "Unrecognized command or argument 'now'.", 1},
        {{"clean", "--older-than", "x"},
         "Cannot parse argument 'x' for option '--older-than' as integer.",
         1},
        // Any command-line error exits with 2 when an argument is exactly acp.
        {{"--provider", "acp", "--bogus"}, "Unrecognized command or argument '--bogus'.", 2},
        {{"--attach", "a.png", "acp"}, "--attach is unavailable in ACP mode.", 2},
        {{"--interactive", "acp"}, "--interactive is unavailable in ACP mode.", 2},
        {{"--output-format", "json", "acp"}, "--output-format is unavailable in ACP mode.", 2},
        {{"--resume", "abc", "acp"}, "--resume is unavailable in ACP mode.", 2},
        {{"--continue", "acp"}, "--continue is unavailable in ACP mode.", 2},
        {{"--fork", "acp"}, "--fork is unavailable in ACP mode.", 2},
        {{"acp", "--attach", "a.png"}, "Unrecognized command or argument '--attach'.", 2},
        {{"--model", "m", "__landlock-exec"},
         "Unrecognized command or argument '__landlock-exec'.",
         1},
        // Bytes that are not UTF-8 arrive as U+FFFD.
        {{"caf\xc3\xa9\xff"}, "Unrecognized command or argument 'caf\xc3\xa9\xef\xbf\xbd'.", 1},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args.front();
        EXPECT_EQ(o.err, c.message + "\n") << c.args.front();
        EXPECT_EQ(o.out, "") << c.args.front();
    }
}

TEST_F(BrelkCode, AcpApprovalRefusalExitsWith2) {
    for (const char* value : {"Ask", "sometimes", ""}) {
        const Outcome o = run({"acp", "--approval", value});
        EXPECT_EQ(o.exit_code, 2) << value;
        EXPECT_EQ(o.err, "--approval must be ask, auto or never.\n") << value;
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(BrelkCode, AccountModesWithoutSavedAccounts) {
    const Outcome status = run({"login", "--status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.out, "No saved ChatGPT accounts.\n");
    EXPECT_EQ(status.err, "");
    const Outcome active = run({"login", "--status", "--active"});
    EXPECT_EQ(active.exit_code, 0);
    EXPECT_EQ(active.out, "false\n");
    const Outcome logout = run({"logout"});
    EXPECT_EQ(logout.exit_code, 0);
    EXPECT_EQ(logout.out, "No active ChatGPT account.\n");
    const Outcome blank = run({"login", "--account", " "});
    EXPECT_EQ(blank.exit_code, 1);
    EXPECT_EQ(blank.err, "Choose a nonempty account label.\n");
    EXPECT_EQ(blank.out, "");
}

TEST_F(BrelkCode, TrampolineIsRefused) {
    for (const char* word : {"__landlock-exec", "__landlock-policy"}) {
        const Outcome o = run({word, "--version"});
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_EQ(o.err, "Linux Landlock trampoline can only run on Linux.\n");
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(BrelkCode, RelativeDataFolderIsRefused) {
    const Outcome o = run_with({"--version"}, {"BRELK_TOV_AGENT_DATA=relative/data"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "Portable agent data directory must be an absolute path: relative/data\n");
    EXPECT_EQ(o.out, "");
}

TEST_F(BrelkCode, FolderOpenToOthersIsRefusedOnEveryStartAndNeverChanged) {
    ASSERT_EQ(::mkdir(data().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(data().c_str(), 0755), 0);
    for (int i = 0; i < 2; ++i) {
        const Outcome o = run({"--help"});
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_EQ(
            o.err,
            "Cannot use portable data directory " + data().string() +
                ": The data directory requires a private inheritable access list for the current "
                "user.\n");
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(mode_of(data()), 0755u);
    EXPECT_TRUE(fs::is_empty(data()));
}

TEST_F(BrelkCode, LinkedDataFolderIsRefused) {
    const fs::path real = temp_.path() / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    fs::create_directory_symlink(real, data());
    const Outcome o = run({"--version"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "Cannot use portable data directory " + data().string() +
                         ": Expected a directory without a link: " + data().string() + ".\n");
    EXPECT_TRUE(fs::is_empty(real));
}

TEST_F(BrelkCode, FileInPlaceOfDataFolderIsRefused) {
    std::ofstream(data()) << "x";
    const Outcome o = run({"--version"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "Cannot use portable data directory " + data().string() +
                         ": Path exists and is not a directory: " + data().string() + "\n");
}

TEST_F(BrelkCode, SessionsOverrideSkipsTheFolderChecks) {
    ASSERT_EQ(::mkdir(data().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(data().c_str(), 0755), 0);
    const fs::path sessions = temp_.path() / "sessions";
    const Outcome o = run_with({"--version"}, {"BRELK_TOV_AGENT_DATA=" + data().string(),
                                               "BRELK_CODE_SESSIONS=" + sessions.string()});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_FALSE(fs::exists(sessions));
    EXPECT_FALSE(fs::exists(data() / "cache"));
    // Spaces only count as unset: the folder is checked again.
    const Outcome blank = run_with(
        {"--version"}, {"BRELK_TOV_AGENT_DATA=" + data().string(), "BRELK_CODE_SESSIONS=   "});
    EXPECT_EQ(blank.exit_code, 2);
}

TEST_F(BrelkCode, EmptyDataVariableUsesTheFolderBesideTheExecutable) {
    const fs::path bin = temp_.path() / "bin";
    fs::create_directory(bin);
    const fs::path copy = bin / "brelk-code";
    fs::copy_file(BRELK_CODE_EXE, copy);
    fs::permissions(copy, fs::perms::owner_all);
    const Outcome o = run_program(copy, {"--version"}, {"BRELK_TOV_AGENT_DATA="});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(mode_of(bin / "brelk-code-data"), 0700u);
    EXPECT_TRUE(fs::is_directory(bin / "brelk-code-data" / "cache"));
    const Outcome unset = run_program(copy, {"--version"}, {});
    EXPECT_EQ(unset.exit_code, 0) << unset.err;
    EXPECT_EQ(unset.out, o.out);
}

}  // namespace
