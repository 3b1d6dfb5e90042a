/*
 * Starts the agent in the constructor and then talks to it one JSON line at a time. Bytes from its
 * output gather in one buffer, from which a read takes the first full line; a request is a send
 * followed by reads until the matching response. Questions from the agent are not answered here,
 * so a caller has to watch for them and reply itself. Finishing gives up the process id and the
 * write end, which tells the destructor that nothing is left to kill.
 */
#pragma once

// `brelk-code acp` as a child of an end-to-end test: its standard input and output on pipes,
// JSON-RPC lines written and read, killed and reaped at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::e2e {

using Json = nlohmann::json;
using test_support::ScriptedServer;

// `brelk-code acp` with its standard input and output on pipes; killed and reaped at the end.
class AcpChild {
  public:
    AcpChild(const test_support::TempDir& temp, const ScriptedServer& server,
             const std::vector<std::string>& extra_args = {}) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the child from inheriting the parent's ends. If it held a write end
        // of its own input, it would never see that input end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child starts in "work", so the caller must have made that folder beforehand or the
        // spawn fails.
        posix_spawn_file_actions_addchdir_np(&actions, (temp.path() / "work").c_str());
        std::vector<std::string> argv = {BRELK_CODE_EXE,    "acp",      "--base-url",
                                         server.url("/v1"), "--model",  "m",
                                         "--api-key-env",   "TEST_KEY", "--allow-http"};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        // This is the child's whole environment; nothing is inherited from the test run. TEST_KEY
        // is the variable that --api-key-env names above.
        std::vector<std::string> env = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                                        "TEST_KEY=sk-e2e", "HOME=" + temp.path().string(),
                                        "PATH=/usr/bin:/bin"};
        // These arrays point into the strings of argv and env, which must not change or go away
        // before the spawn; a null pointer ends each array.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            throw std::runtime_error("spawn failed");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent has closed its copies of the child's ends, so a read reports the end of the
        // output once the child is gone.
        write_fd_ = in[1];
        read_fd_ = out[0];
    }
    ~AcpChild() {
        if (write_fd_ >= 0) ::close(write_fd_);
        // Not positive after finish(), which has already reaped the process.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(read_fd_);
    }

    void send(const Json& message) {
        // dump() escapes newlines inside strings, so the one added here is the only one in the
        // message.
        const std::string line = message.dump() + "\n";
        if (::write(write_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("write failed");
        }
    }
    Json read() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // The buffer comes before the pipe, since one read can bring several lines: after
            // "{}\n{}\n" the second call returns without polling.
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                Json j = Json::parse(buffer_.substr(0, nl));
                if (std::getenv("ACP_E2E_TRACE"))
                    fprintf(stderr, "<< %s\n", buffer_.substr(0, nl).c_str());
                buffer_.erase(0, nl + 1);
                return j;
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no line from brelk-code acp");
            pollfd p{read_fd_, POLLIN, 0};
            // Short waits of 200 ms bring the loop back to the deadline check even when the child
            // stays silent.
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[65536];
            const auto n = ::read(read_fd_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("brelk-code acp closed its output");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Sends a request and reads until its response; other lines are collected.
    Json request(int id, const std::string& method, Json params,
                 std::vector<Json>* others = nullptr) {
        send(Json{
            {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        for (;;) {
            Json j = read();
            // The agent numbers its own requests too, so an equal id is not enough; a response has
            // no method.
            if (j.contains("id") && j["id"] == id && !j.contains("method")) return j;
            if (others) others->push_back(j);
        }
    }
    // Closing its input asks the agent to exit. The wait has no time limit, and a death by signal
    // gives -1.
    int finish() {
        ::close(write_fd_);
        write_fd_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int write_fd_ = -1;
    int read_fd_ = -1;
    std::string buffer_;
};

}  // namespace brelk::e2e
