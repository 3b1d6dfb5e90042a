#pragma once

// Helpers of the ACP tests: a client end of a pipe pair that writes request lines and reads
// reply lines with a generous bound, the server run in-process on pipes, and temp folders.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brelk/acp/acp_server.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::acp::rpc_wire {
inline void PrintTo(const RpcError& e, std::ostream* os) { *os << e.to_json().dump(); }
}  // namespace brelk::acp::rpc_wire

namespace brelk::acp::testing {

using Json = nlohmann::json;

// Sanitizer builds take over ten seconds to stage a five-megabyte prompt line under load.
inline constexpr auto generous = std::chrono::seconds(60);

using TempDir = test_support::TempDir;

// The client side of the two pipes.
class LineClient {
  public:
    LineClient(int write_fd, int read_fd) : write_fd_(write_fd), read_fd_(read_fd) {}
    ~LineClient() {
        close_input();
        if (read_fd_ >= 0) ::close(read_fd_);
    }

    void send(const std::string& line) { write_raw(line + "\n"); }
    void write_raw(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::write(write_fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("write to server failed");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close_input() {
        if (write_fd_ >= 0) ::close(write_fd_);
        write_fd_ = -1;
    }

    // The next line, or nothing at end of output or after the generous bound.
    std::optional<std::string> read_line() {
        const auto deadline = std::chrono::steady_clock::now() + generous;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{read_fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            const auto n = ::read(read_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    Json read_json() {
        auto line = read_line();
        if (!line) throw std::runtime_error("no line from the server");
        return Json::parse(*line);
    }
    // Reads until a line with the given id (a response) arrives; other lines are kept.
    Json read_response(const Json& id, std::vector<Json>* others = nullptr) {
        for (;;) {
            Json j = read_json();
            if (j.contains("id") && j["id"] == id && !j.contains("method")) return j;
            if (others) others->push_back(j);
        }
    }

  private:
    int write_fd_;
    int read_fd_;
    std::string buffer_;
};

inline std::pair<int, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    return {fds[0], fds[1]};
}

// The server run on its own thread over pipes.
class InProcessServer {
  public:
    explicit InProcessServer(acp_server::AcpServerConfig config) {
        auto [in_read, in_write] = make_pipe();
        auto [out_read, out_write] = make_pipe();
        client_ = std::make_unique<LineClient>(in_write, out_read);
        thread_ = std::thread([this, config = std::move(config), in_read, out_write]() mutable {
            exit_code_ = acp_server::serve_stdio(std::move(config), in_read, out_write, cancel_);
            ::close(in_read);
            ::close(out_write);
        });
    }
    ~InProcessServer() {
        client_->close_input();
        if (thread_.joinable()) thread_.join();
    }
    LineClient& client() { return *client_; }
    void cancel() { cancel_.cancel(); }
    int finish() {
        client_->close_input();
        thread_.join();
        return exit_code_;
    }

  private:
    common::CancellationToken cancel_;
    std::unique_ptr<LineClient> client_;
    std::thread thread_;
    int exit_code_ = -1;
};

// A child process with its standard input and output on pipes.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {}) {
        auto [in_read, in_write] = make_pipe();
        auto [out_read, out_write] = make_pipe();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_read, 0);
        posix_spawn_file_actions_adddup2(&actions, out_write, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_store;
        // The archive root reaches the child only when a test passes it.
        for (char** e = environ; *e; ++e) {
            if (!std::string_view(*e).starts_with("BRELK_TOV_ARCHIVE_ROOT="))
                env_store.emplace_back(*e);
        }
        for (const auto& e : extra_env) env_store.push_back(e);
        std::vector<char*> env;
        for (auto& e : env_store) env.push_back(e.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
            throw std::runtime_error("spawn failed");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_read);
        ::close(out_write);
        client_ = std::make_unique<LineClient>(in_write, out_read);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    LineClient& client() { return *client_; }
    // Closes the child's input and waits for its exit code.
    int finish() {
        client_->close_input();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    std::unique_ptr<LineClient> client_;
};

}  // namespace brelk::acp::testing
