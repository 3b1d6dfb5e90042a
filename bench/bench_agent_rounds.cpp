// The agent's own cost through the real program, against instant scripted models:
//
// - BM_TurnCostByConversationLength: one-shot `--continue` runs of a saved session of 10,
//   100 and 1,000 messages, with 2 and with 12 turns each; the difference of their CPU
//   time over the 10 extra turns is the program's own work per turn at that length. The
//   three lengths take turns in one run, so load on the machine falls on all of them alike.
//   Beside it, per length: the context switches of the program per turn, and the floor,
//   the CPU time of the two whole-file rewrites a tool turn commits (temporary file,
//   gathered write, fsync, rename over messages.json), done here with the same calls on a
//   file of the same conversation, so what the turn costs beyond its required disk work
//   shows ("floor_turn_ms_at_").
// - BM_AcpRoundByTree: rounds of `brelk-code acp` sessions whose round runs one read
//   command, in an empty folder, a plain tree of 20,000 entries (as many as a walk takes)
//   and a Git repository of the same files with an ignore file and an ignored folder (a few
//   entries more than a walk takes), the sessions taking turns. Reports the median first
//   round of three fresh sessions per tree, the median of the later rounds and their
//   ratios to the empty folder; and the median first round of three fresh sessions per
//   tree whose first prompt comes a second after they opened, as a person's does
//   ("first_after_pause_").
// - BM_AcpFirstRoundByTree: only the first rounds, of fresh sessions opened one at a time in
//   the same three trees, their first prompt right after `session/new` and a second after
//   it; the medians, their ratios to the empty folder's, the fastest and slowest first round
//   right after `session/new`, how long session/new took, and the machine's load; alone and
//   beside a parallel load of four busy threads.
//
// With BRELK_BENCH_BASELINE_CODE naming another build's brelk-code, both programs are
// measured in the same run, taking turns; the other's counters start with "base_".
// BRELK_BENCH_CODE names the first program instead of this build's (the one listed second
// reads higher on a loaded machine, so compare both orders).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_scale.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "program_bench_support.hpp"
#include "varied_markdown.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using brelk::bench::median;
using brelk::bench::programs;
using brelk::bench::TempDir;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

ScriptedResponse listing() { return ScriptedResponse::body(200, R"({"data":[{"id":"m"}]})"); }

ScriptedResponse answer(const std::string& text) {
    const Json chunk = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}},
                        {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

ScriptedResponse tool_call(const std::string& id, const std::string& name, const Json& arguments) {
    const Json call = {{"index", 0},
                       {"id", id},
                       {"type", "function"},
                       {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
    const Json chunk = {
        {"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}},
        {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return cpu_seconds(usage);
}

// Voluntary and involuntary context switches of the waited-for children so far.
double children_switches() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return cpu_seconds(usage);
}

// ------------------------------------------------------------------ turns by length

// An earlier exchange of a coding session: a call, its output, an answer, the next step.
std::vector<Json> earlier_exchange(int n) {
    const std::string id = "call_" + std::to_string(n);
    const Json call = {{"id", id},
                       {"type", "function"},
                       {"function",
                        {{"name", "shell"},
                         {"arguments", Json{{"command", "grep -rn 'pattern_" + std::to_string(n) +
                                                            "' src | head -40"}}
                                           .dump()}}}};
    std::string output;
    for (int line = 0; line < 12; ++line)
        output += "src/module_" + std::to_string(line) + ".cpp:" + std::to_string(n + line) +
                  ": auto value = compute(input, " + std::to_string(line) + ");\n";
    return {Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({call})}},
            Json{{"role", "tool"},
                 {"tool_call_id", id},
                 {"content", Json{{"exitCode", 0}, {"stdout", output}}.dump()}},
            Json{{"role", "assistant"},
                 {"content", "The pattern appears in twelve modules; the first is module_0."}},
            Json{{"role", "user"}, {"content", "Next step " + std::to_string(n) + "."}}};
}

// A saved session of `length` messages (its conversation file kept to restore it).
struct SavedSession {
    std::string program;
    TempDir temp;
    ScriptedServer server;
    fs::path messages_file;
    std::string conversation;

    SavedSession(std::string program_path, std::size_t length) : program(std::move(program_path)) {
        fs::create_directories(temp.path / "work");
        server.push(listing());
        server.push(answer("Hello."));
        const auto first = run({}, "say hello");
        if (!first || first->exit_code != 0) throw std::runtime_error("cannot start the session");
        for (const auto& entry : fs::recursive_directory_iterator(temp.path / "data")) {
            if (entry.path().filename() == "messages.json") messages_file = entry.path();
        }
        const Json stored = Json::parse(read_file(messages_file));
        Json messages = Json::array({stored[0], stored[1], stored[2]});
        for (int n = 0; messages.size() < length; ++n) {
            for (auto& m : earlier_exchange(n)) messages.push_back(std::move(m));
        }
        while (messages.size() > length) messages.erase(messages.end() - 1);
        // The conversation ends with an answer, so the next prompt follows it.
        while (messages.back()["role"] != "assistant" || messages.back().contains("tool_calls"))
            messages.erase(messages.end() - 1);
        conversation = messages.dump();
    }

    std::expected<brelk::platform::CompletedProcess, brelk::platform::SpawnFailure> run(
        std::vector<std::string> extra, const std::string& input) {
        brelk::platform::SpawnOptions options;
        options.program = program;
        options.arguments = {"--base-url",    server.url("/v1"), "--model",     "m",
                             "--api-key-env", "BENCH_KEY",       "--allow-http"};
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path / "data").string(),
                               "BENCH_KEY=sk-bench", "HOME=" + temp.path.string(),
                               "PATH=/usr/bin:/bin"};
        options.working_directory = (temp.path / "work").string();
        return brelk::platform::run_process(std::move(options), input, std::chrono::seconds(60));
    }

    // CPU seconds and context switches of one `--continue` run of `turns` turns from the
    // saved conversation.
    struct Cost {
        double cpu = 0;
        double switches = 0;
    };
    Cost continue_cost(int turns) {
        write_file(messages_file, conversation);
        server.push(listing());
        for (int t = 1; t < turns; ++t)
            server.push(tool_call("call_x" + std::to_string(t), "not_a_tool", Json::object()));
        server.push(answer("Done."));
        const double before = children_cpu_seconds();
        const double switches_before = children_switches();
        const auto done = run({"--continue"}, "next");
        const double after = children_cpu_seconds();
        const double switches_after = children_switches();
        if (!done || done->exit_code != 0 || done->out != "Done.\n")
            throw std::runtime_error("continued run failed: " +
                                     (done ? done->err : std::string("spawn")));
        return {after - before, switches_after - switches_before};
    }
};

// The disk work the tool turns of a run must do: two atomic rewrites of messages.json
// each (the runtime note stored before the calls run, then the turn's messages), by the
// calls the program makes (create the temporary file, one gathered write of the
// messages, fsync, fstat, rename over the file), in a folder of its own on the same file
// system. The conversation is the one a run of `tool_turns` tool turns and an answer left
// in its messages.json, so each rewrite has the size the program's had.
class RewriteFloor {
  public:
    RewriteFloor(const fs::path& finished_run, int tool_turns) {
        fs::create_directories(temp_.path / "scratch");
        target_ = temp_.path / "scratch" / "messages.json";
        temporary_ = target_;
        temporary_ += ".tmp";
        for (const auto& message : Json::parse(read_file(finished_run)))
            texts_.push_back(message.dump());
        const std::size_t added = 2 * static_cast<std::size_t>(tool_turns) + 1;
        if (texts_.size() <= added)
            throw std::runtime_error("the finished run holds too few messages");
        before_first_ = texts_.size() - added;
    }

    // CPU seconds of this thread (user and system) per turn over tool turns
    // [first, last] (1-based, as the run counted them).
    double turn_cpu(int first, int last) {
        const double before = thread_cpu_seconds();
        for (int turn = first; turn <= last; ++turn) {
            const std::size_t committed = before_first_ + 2 * static_cast<std::size_t>(turn - 1);
            rewrite(committed);      // the note on the last message
            rewrite(committed + 2);  // the reply and its tool message
        }
        return (thread_cpu_seconds() - before) / (last - first + 1);
    }

  private:
    void rewrite(std::size_t count) {
        std::vector<std::string_view> pieces{"["};
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) pieces.push_back(",");
            pieces.push_back(texts_[i]);
        }
        pieces.push_back("]");
        const int fd =
            ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw std::runtime_error("cannot create " + temporary_.string());
        const bool written =
            brelk::platform::write_all(fd, std::span<const std::string_view>(pieces)).has_value();
        const bool synced = ::fsync(fd) == 0;
        struct stat st {};
        const bool stated = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!written || !synced || !stated || ::rename(temporary_.c_str(), target_.c_str()) != 0)
            throw std::runtime_error("cannot rewrite " + target_.string());
    }

    TempDir temp_;
    fs::path target_;
    fs::path temporary_;
    std::vector<std::string> texts_;
    std::size_t before_first_ = 0;  // messages committed before the first tool turn
};

void BM_TurnCostByConversationLength(benchmark::State& state) {
    const std::vector<std::size_t> lengths = {10, 100, 1000};
    const auto measured = programs();
    std::vector<std::unique_ptr<SavedSession>> sessions;  // program-major
    for (const auto& program : measured) {
        for (const auto length : lengths)
            sessions.push_back(std::make_unique<SavedSession>(program.path, length));
    }
    std::vector<std::unique_ptr<RewriteFloor>> floors(lengths.size());  // of this build's sessions
    std::vector<std::vector<double>> per_turn(sessions.size());
    std::vector<std::vector<double>> switches(sessions.size());
    std::vector<std::vector<double>> floor(lengths.size());
    constexpr int kFew = 2;
    constexpr int kMany = 12;
    try {
        for (auto _ : state) {
            for (std::size_t i = 0; i < sessions.size(); ++i) {
                const auto few = sessions[i]->continue_cost(kFew);
                const auto many = sessions[i]->continue_cost(kMany);
                per_turn[i].push_back((many.cpu - few.cpu) / (kMany - kFew) * 1000.0);
                switches[i].push_back((many.switches - few.switches) / (kMany - kFew));
                if (i >= lengths.size()) continue;
                // The turns the longer run has beyond the shorter: its tool turns kFew to kMany
                // - 1.
                if (!floors[i])
                    floors[i] =
                        std::make_unique<RewriteFloor>(sessions[i]->messages_file, kMany - 1);
                floor[i].push_back(floors[i]->turn_cpu(kFew, kMany - 1) * 1000.0);
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (std::size_t i = 0; i < lengths.size(); ++i)
        state.counters["floor_turn_ms_at_" + std::to_string(lengths[i])] = median(floor[i]);
    for (std::size_t p = 0; p < measured.size(); ++p) {
        const std::size_t first = p * lengths.size();
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            state.counters[measured[p].prefix + "turn_ms_at_" + std::to_string(lengths[i])] =
                median(per_turn[first + i]);
            state.counters[measured[p].prefix + "turn_switches_at_" + std::to_string(lengths[i])] =
                median(switches[first + i]);
        }
        const double shortest = median(per_turn[first]);
        if (shortest > 0)
            state.counters[measured[p].prefix + "ratio_1000_to_10"] =
                median(per_turn[first + lengths.size() - 1]) / shortest;
    }
}
BENCHMARK(BM_TurnCostByConversationLength)
    ->Iterations(brelk::bench::unless_smoke(5, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ------------------------------------------------------------------ ACP rounds by tree

// `brelk-code acp` on pipes, in its own working folder, with its own scripted model.
class AcpSession {
  public:
    AcpSession(const std::string& program, const fs::path& data, const fs::path& cwd,
               bool generate_title = false)
        : cwd_(cwd) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<std::string> argv = {program,       "acp", "--base-url",    server_.url("/v1"),
                                         "--model",     "m",   "--api-key-env", "BENCH_KEY",
                                         "--allow-http"};
        std::vector<std::string> env = {"BRELK_TOV_AGENT_DATA=" + data.string(),
                                        "BENCH_KEY=sk-bench", "HOME=" + data.parent_path().string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            throw std::runtime_error("spawn failed");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        write_fd_ = in[1];
        read_fd_ = out[0];
        server_.push(listing());
        if (!request("initialize", Json{{"protocolVersion", 3}}).contains("result"))
            throw std::runtime_error("initialize failed");
        const auto asked = std::chrono::steady_clock::now();
        Json params{{"cwd", cwd.string()}};
        if (generate_title) params["generateTitle"] = true;
        const Json created = request("session/new", params);
        opening_ms_ =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                .count();
        if (!created.contains("result"))
            throw std::runtime_error("session/new failed: " + created.dump());
        session_id_ = created["result"]["sessionId"];
    }
    ~AcpSession() {
        ::close(write_fd_);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(read_fd_);
    }

    // How long session/new took to answer, in ms.
    double opening_ms() const { return opening_ms_; }

    // One round whose model reads a file with one command and answers; its wall time in ms.
    double round(const std::string& command) {
        ++calls_;
        server_.push(
            tool_call("call_" + std::to_string(calls_), "shell", Json{{"command", command}}));
        server_.push(answer("Read it."));
        const auto start = std::chrono::steady_clock::now();
        const Json reply = request(
            "session/prompt",
            Json{{"sessionId", session_id_}, {"prompt", {{{"type", "text"}, {"text", "look"}}}}});
        if (!reply.contains("result")) throw std::runtime_error("prompt refused: " + reply.dump());
        for (;;) {
            const Json j = read();
            if (j.value("method", "") == "session/request_permission") {
                send(Json{{"jsonrpc", "2.0"},
                          {"id", j["id"]},
                          {"result",
                           {{"outcome", {{"outcome", "selected"}, {"optionId", "allow-once"}}}}}});
                continue;
            }
            if (j.value("method", "") != "session/update") continue;
            const Json& update = j["params"]["update"];
            if (update.value("state", "") == "idle") {
                if (update.value("stopReason", "") != "end_turn")
                    throw std::runtime_error("round ended with " + update.dump());
                break;
            }
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    }

    // A first prompt answered in one reply by a model that takes `delay` for each request (the
    // title's too, when the session asks for one); its wall time in ms, to the round's end.
    double answered_round(std::chrono::milliseconds delay) {
        for (int reply = 0; reply < 2; ++reply) {
            ScriptedResponse slow = answer("Fixed the parser");
            slow.head_delay = delay;
            server_.push(std::move(slow));
        }
        const auto start = std::chrono::steady_clock::now();
        const Json reply = request(
            "session/prompt", Json{{"sessionId", session_id_},
                                   {"prompt", {{{"type", "text"}, {"text", "fix the parser"}}}}});
        if (!reply.contains("result")) throw std::runtime_error("prompt refused: " + reply.dump());
        for (;;) {
            const Json j = read();
            if (j.value("method", "") != "session/update") continue;
            const Json& update = j["params"]["update"];
            if (update.value("state", "") == "idle") break;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    }

    // A prompt answered by `deltas` streamed as one answer, as fast as the program reads them;
    // its wall time in ms, to the round's end.
    double streamed_round(const std::vector<std::string>& deltas) {
        std::vector<std::string> events;
        events.reserve(deltas.size() + 1);
        for (const std::string& delta : deltas)
            events.push_back(Json{{"choices", {{{"delta", {{"content", delta}}}}}}}.dump());
        events.push_back(Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}},
                              {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}}
                             .dump());
        server_.push(ScriptedResponse::sse(std::move(events)));
        const auto start = std::chrono::steady_clock::now();
        const Json reply = request("session/prompt",
                                   Json{{"sessionId", session_id_},
                                        {"prompt", {{{"type", "text"}, {"text", "explain it"}}}}});
        if (!reply.contains("result")) throw std::runtime_error("prompt refused: " + reply.dump());
        for (;;) {
            const Json j = read();
            if (j.value("method", "") != "session/update") continue;
            if (j["params"]["update"].value("state", "") == "idle") break;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    }

  private:
    void send(const Json& message) {
        const std::string line = message.dump() + "\n";
        if (::write(write_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("write failed");
    }
    Json read() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                Json j = Json::parse(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                return j;
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no line from brelk-code acp");
            pollfd p{read_fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[65536];
            const auto n = ::read(read_fd_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("brelk-code acp closed its output");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    Json request(const std::string& method, Json params) {
        const int id = ++next_id_;
        send(Json{
            {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        for (;;) {
            Json j = read();
            if (j.contains("id") && j["id"] == id && !j.contains("method")) return j;
        }
    }

    ScriptedServer server_;
    fs::path cwd_;
    pid_t pid_ = -1;
    int write_fd_ = -1;
    int read_fd_ = -1;
    int next_id_ = 0;
    int calls_ = 0;
    double opening_ms_ = 0;
    std::string buffer_;
    std::string session_id_;
};

// How long a person's first prompt comes after the session opened (a moment in a smoke run).
std::chrono::milliseconds first_prompt_pause() {
    return std::chrono::milliseconds(brelk::bench::unless_smoke(1000, 10));
}

// 19,800 small source files in 200 folders (20,000 entries; a few hundred in a smoke run).
void make_tree(const fs::path& root) {
    const int folders = brelk::bench::unless_smoke(200, 4);
    for (int d = 0; d < folders; ++d) {
        char dir_name[32];
        std::snprintf(dir_name, sizeof dir_name, "d%03d", d);
        const fs::path dir = root / dir_name;
        fs::create_directories(dir);
        for (int f = 0; f < 99; ++f) {
            char file_name[32];
            std::snprintf(file_name, sizeof file_name, "f%03d.txt", f);
            write_file(dir / file_name,
                       "line " + std::to_string(d * 100 + f) + " of a small source file\n");
        }
    }
}

bool run_git(const fs::path& root, std::vector<std::string> args) {
    brelk::platform::SpawnOptions options;
    options.program = "git";
    options.arguments = std::move(args);
    options.environment = {"PATH=/usr/bin:/bin",   "HOME=" + root.string(),
                           "GIT_AUTHOR_NAME=b",    "GIT_AUTHOR_EMAIL=b@b",
                           "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@b"};
    options.working_directory = root.string();
    const auto done = brelk::platform::run_process(std::move(options), "", std::chrono::minutes(2));
    return done && done->exit_code == 0;
}

// The three trees the ACP round benchmarks run in, under `base`: an empty folder (one file to
// read), a plain tree of 20,000 entries, and a Git repository of the same files with an ignore
// file and an ignored folder; each with the command that reads one of its files. Empty when
// git failed.
struct RoundTree {
    fs::path cwd;
    std::string name;
    std::string read;
};

std::vector<RoundTree> make_round_trees(const fs::path& base) {
    fs::create_directories(base / "empty");
    make_tree(base / "plain");
    const fs::path repo = base / "repo";
    make_tree(repo);
    write_file(repo / ".gitignore", "build/\n*.log\n");
    fs::create_directories(repo / "build");
    write_file(repo / "build" / "out.o", "object\n");
    if (!run_git(repo, {"init", "-q"}) || !run_git(repo, {"add", "-A"}) ||
        !run_git(repo, {"commit", "-q", "-m", "tree"}))
        return {};
    write_file(base / "empty" / "f000.txt", "line 0 of a small source file\n");
    return {{base / "empty", "empty", "cat f000.txt"},
            {base / "plain", "plain", "cat d000/f000.txt"},
            {repo, "git", "cat d000/f000.txt"}};
}

void BM_AcpRoundByTree(benchmark::State& state) {
    TempDir temp;
    const auto trees = make_round_trees(temp.path);
    if (trees.empty()) {
        state.SkipWithError("git failed");
        return;
    }
    const auto measured = programs();
    const std::size_t count = measured.size() * trees.size();
    // First rounds, a few fresh sessions per tree (one taken from the sessions of the later
    // rounds).
    std::vector<std::vector<double>> first(count);
    std::vector<std::vector<double>> first_after_pause(count);
    std::vector<std::vector<double>> later(count);
    int opened = 0;
    auto open_sessions = [&] {
        std::vector<std::unique_ptr<AcpSession>> sessions;  // program-major
        ++opened;
        for (const auto& program : measured) {
            for (const auto& tree : trees) {
                sessions.push_back(std::make_unique<AcpSession>(
                    program.path,
                    temp.path / ("data-" + std::to_string(opened) + program.prefix + tree.name),
                    tree.cwd));
            }
        }
        return sessions;
    };
    auto first_rounds = [&](std::vector<std::unique_ptr<AcpSession>>& sessions,
                            std::vector<std::vector<double>>& into) {
        for (std::size_t i = 0; i < sessions.size(); ++i)
            into[i].push_back(sessions[i]->round(trees[i % trees.size()].read));
    };
    const int kFirstRounds = brelk::bench::unless_smoke(3, 1);
    try {
        auto sessions = open_sessions();
        first_rounds(sessions, first);
        for (auto _ : state) {
            for (std::size_t i = 0; i < sessions.size(); ++i)
                later[i].push_back(sessions[i]->round(trees[i % trees.size()].read));
        }
        for (int n = 1; n < kFirstRounds; ++n) {
            sessions = open_sessions();
            first_rounds(sessions, first);
        }
        for (int n = 0; n < kFirstRounds; ++n) {
            sessions = open_sessions();
            std::this_thread::sleep_for(first_prompt_pause());
            first_rounds(sessions, first_after_pause);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (std::size_t p = 0; p < measured.size(); ++p) {
        const std::string& prefix = measured[p].prefix;
        const std::size_t at = p * trees.size();
        const double base = median(later[at]);
        const double first_base = median(first[at]);
        const double paused_base = median(first_after_pause[at]);
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const std::string& tree = trees[t].name;
            state.counters[prefix + "first_" + tree + "_ms"] = median(first[at + t]);
            state.counters[prefix + "first_after_pause_" + tree + "_ms"] =
                median(first_after_pause[at + t]);
            state.counters[prefix + tree + "_ms"] = median(later[at + t]);
            if (t == 0) continue;
            if (base > 0)
                state.counters[prefix + tree + "_over_empty"] = median(later[at + t]) / base;
            if (first_base > 0)
                state.counters[prefix + "first_" + tree + "_over_empty"] =
                    median(first[at + t]) / first_base;
            if (paused_base > 0)
                state.counters[prefix + "first_after_pause_" + tree + "_over_empty"] =
                    median(first_after_pause[at + t]) / paused_base;
        }
    }
}
BENCHMARK(BM_AcpRoundByTree)
    ->Iterations(brelk::bench::unless_smoke(9, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first round of a session in each tree, at both positions of its first prompt: right
// after `session/new` answered, and a second after it. Every iteration opens fresh sessions,
// one tree after the other, so no other session's work runs beside the measured round.
// Reports the medians and their ratios to the empty folder's, and the machine's load.
// Threads that keep processors busy while they live, as other programs on a loaded machine do.
class ParallelLoad {
  public:
    explicit ParallelLoad(int threads) {
        for (int i = 0; i < threads; ++i) {
            spinners_.emplace_back([this] {
                std::uint64_t n = 0;
                while (!done_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++n);
            });
        }
    }
    ParallelLoad(const ParallelLoad&) = delete;
    ParallelLoad& operator=(const ParallelLoad&) = delete;
    ~ParallelLoad() {
        done_ = true;
        for (std::thread& spinner : spinners_) spinner.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> spinners_;
};

void BM_AcpFirstRoundByTree(benchmark::State& state) {
    TempDir temp;
    const auto trees = make_round_trees(temp.path);
    if (trees.empty()) {
        state.SkipWithError("git failed");
        return;
    }
    // Argument 0: how many threads of this process keep processors busy meanwhile.
    const ParallelLoad load(static_cast<int>(state.range(0)));
    const auto measured = programs();
    const std::size_t count = measured.size() * trees.size();  // program-major
    std::vector<std::vector<double>> at_once(count);
    std::vector<std::vector<double>> after_pause(count);
    std::vector<std::vector<double>> opening(count);
    int opened = 0;
    auto open = [&](std::size_t i) {
        return std::make_unique<AcpSession>(measured[i / trees.size()].path,
                                            temp.path / ("data-" + std::to_string(++opened)),
                                            trees[i % trees.size()].cwd);
    };
    try {
        for (auto _ : state) {
            for (std::size_t i = 0; i < count; ++i) {
                auto session = open(i);
                opening[i].push_back(session->opening_ms());
                at_once[i].push_back(session->round(trees[i % trees.size()].read));
            }
            for (std::size_t i = 0; i < count; ++i) {
                auto session = open(i);
                std::this_thread::sleep_for(first_prompt_pause());
                after_pause[i].push_back(session->round(trees[i % trees.size()].read));
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string prefix = measured[i / trees.size()].prefix;
        const std::size_t base = i - i % trees.size();
        const std::string& tree = trees[i % trees.size()].name;
        state.counters[prefix + "first_" + tree + "_ms"] = median(at_once[i]);
        // The spread of the tries behind the median.
        const auto [fastest, slowest] = std::minmax_element(at_once[i].begin(), at_once[i].end());
        if (fastest != at_once[i].end()) {
            state.counters[prefix + "first_" + tree + "_min_ms"] = *fastest;
            state.counters[prefix + "first_" + tree + "_max_ms"] = *slowest;
        }
        state.counters[prefix + "first_after_pause_" + tree + "_ms"] = median(after_pause[i]);
        state.counters[prefix + "session_new_" + tree + "_ms"] = median(opening[i]);
        if (i == base) continue;
        state.counters[prefix + "first_" + tree + "_over_empty"] =
            median(at_once[i]) / median(at_once[base]);
        state.counters[prefix + "first_after_pause_" + tree + "_over_empty"] =
            median(after_pause[i]) / median(after_pause[base]);
    }
    double machine_load[1] = {0};
    if (::getloadavg(machine_load, 1) == 1) state.counters["load_1min"] = machine_load[0];
}
BENCHMARK(BM_AcpFirstRoundByTree)
    ->Arg(0)
    ->Arg(4)
    ->ArgName("busy_threads")
    ->Iterations(brelk::bench::unless_smoke(7, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A new session's first round with a title asked for (as the host opens sessions) and without,
// against a model that takes a second a request (10 ms in a smoke run): the title's request goes
// out beside the answer's, so the round takes about one request's time, not two.
void BM_AcpFirstRoundWithTitle(benchmark::State& state) {
    TempDir temp;
    const fs::path cwd = temp.path / "work";
    fs::create_directories(cwd);
    const std::chrono::milliseconds delay(brelk::bench::unless_smoke(1000, 10));
    const auto measured = programs();
    std::vector<std::vector<double>> with_title(measured.size());
    std::vector<std::vector<double>> without(measured.size());
    int opened = 0;
    try {
        for (auto _ : state) {
            for (std::size_t i = 0; i < measured.size(); ++i) {
                for (const bool title : {true, false}) {
                    AcpSession session(measured[i].path,
                                       temp.path / ("data-" + std::to_string(++opened)), cwd,
                                       title);
                    (title ? with_title : without)[i].push_back(session.answered_round(delay));
                }
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
        state.counters[measured[i].prefix + "with_title_ms"] = median(with_title[i]);
        state.counters[measured[i].prefix + "without_title_ms"] = median(without[i]);
    }
    state.counters["request_ms"] = static_cast<double>(delay.count());
}
BENCHMARK(BM_AcpFirstRoundWithTitle)
    ->Iterations(brelk::bench::unless_smoke(5, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A long reply as a model streams it: about 100 KB of varied Markdown in deltas of 8 to
// 48 bytes (a few tokens each), sent as fast as the program reads them, in rounds of one ACP
// session, alone and beside a parallel load of 4 and of 16 busy threads (a machine at load 16).
// The median round, from the prompt to the round's end, per program.
std::vector<std::string> reply_deltas(std::size_t bytes) {
    const std::string text = brelk::bench::varied_markdown(bytes, 7);
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::string> deltas;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t size = 8 + next() % 41;
        size = std::min(size, text.size() - at);
        // A delta ends on a whole character, as a model's do.
        while (at + size < text.size() &&
               (static_cast<unsigned char>(text[at + size]) & 0xC0) == 0x80)
            ++size;
        deltas.push_back(text.substr(at, size));
        at += size;
    }
    return deltas;
}

void BM_AcpLongReplyRound(benchmark::State& state) {
    TempDir temp;
    const fs::path cwd = temp.path / "work";
    fs::create_directories(cwd);
    const auto deltas = reply_deltas(brelk::bench::unless_smoke(100 * 1024, 8 * 1024));
    const auto measured = programs();
    std::vector<std::unique_ptr<AcpSession>> sessions;
    for (std::size_t i = 0; i < measured.size(); ++i)
        sessions.push_back(std::make_unique<AcpSession>(
            measured[i].path, temp.path / ("data-" + std::to_string(i)), cwd));
    std::vector<std::vector<double>> rounds(measured.size());
    const ParallelLoad load(static_cast<int>(state.range(0)));
    try {
        for (auto _ : state) {
            for (std::size_t i = 0; i < measured.size(); ++i)
                rounds[i].push_back(sessions[i]->streamed_round(deltas));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (std::size_t i = 0; i < measured.size(); ++i)
        state.counters[measured[i].prefix + "round_ms"] = median(rounds[i]);
    state.counters["deltas"] = static_cast<double>(deltas.size());
}
BENCHMARK(BM_AcpLongReplyRound)
    ->Arg(0)
    ->Arg(4)
    ->Arg(16)
    ->ArgName("busy_threads")
    ->Iterations(brelk::bench::unless_smoke(15, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
