#pragma once

// A real host on a temporary project, spoken to the desktop's way: each command
// is written by TovWebJsonContext and posted to /command, and the reply body
// comes back as the host sent it, for the test to read with the desktop's rules.
//
//     class Replies : public testing::RealHost {};
//     TEST_F(Replies, Inspect) {
//         const std::string body = post(new_command("git-inspect"));
//         auto reply = TovWebJsonContext::Read<tov::CommandReply>(body);
//     }
//
// The project folder is project_ (created empty before the host starts); git()
// runs git there (or anywhere) with a fixed author and dates and without the
// user's configuration; host_environment_ adds to the host's environment.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/tov_command.hpp"

namespace brelk::desktop::testing {

class RealHost : public ::testing::Test {
  protected:
    RealHost() = default;
    // A bundle whose agent program is `agent` (a program to copy, or a script).
    explicit RealHost(std::string_view agent) : bundle_(BRELK_TOV_HOST_PROGRAM, agent) {}

    void SetUp() override {
        std::filesystem::create_directories(project_);
        host_ = test_support::HostRun::start(bundle_, bundle_.endpoint_args(), host_environment_);
        const auto info = host_->wait_serving();
        ASSERT_TRUE(info) << host_->err();
        token_ = (*info)["token"].get<std::string>();
    }

    // A command on the project with nothing else set.
    tov::TovCommand new_command(std::string action) const {
        auto command = tov::TovCommand::empty();
        command.project = project_.string();
        command.action = std::move(action);
        return command;
    }

    // The reply body to the command as the desktop writes it; empty (and the
    // test failed) when the host gave no HTTP reply.
    std::string post(const tov::TovCommand& command) const {
        return post_body(TovWebJsonContext::Write(command));
    }

    std::string post_body(std::string_view body) const {
        const std::string request =
            "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
        const auto raw = host_->http(request);
        EXPECT_TRUE(raw) << "no reply from the host";
        if (!raw) return {};
        const auto head_end = raw->find("\r\n\r\n");
        EXPECT_NE(head_end, std::string::npos) << *raw;
        if (head_end == std::string::npos) return {};
        EXPECT_TRUE(raw->starts_with("HTTP/1.1 200")) << *raw;
        return raw->substr(head_end + 4);
    }

    // The first line of the project's event stream (one snapshot, without its
    // line end); empty (and the test failed) when none came within 10 seconds.
    std::string first_event_line() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ADD_FAILURE() << "no socket";
            return {};
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = host_->socket().string();
        std::copy_n(path.data(), std::min(path.size(), sizeof address.sun_path - 1),
                    address.sun_path);
        const std::string request =
            "GET /events?project=" + project_.string() +
            "&client=desktop-tests HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\n\r\n";
        std::string raw;
        std::string line;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::array<char, 4096> block{};
            while (!event_line(raw, line)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
                const ssize_t n = ::read(fd, block.data(), block.size());
                if (n <= 0) break;
                raw.append(block.data(), static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        EXPECT_FALSE(line.empty()) << "no event line in: " << raw;
        return line;
    }

    // Trusts (or stops trusting) the project, as the desktop's trust switch does.
    void trust(bool trusted) const {
        auto command = new_command("workspace-trust-set");
        command.enabled = trusted;
        post(command);
    }

    // A fixed author, committer and commit date, for git() and for the host's own
    // commits (put it in host_environment_ before SetUp).
    static std::vector<std::string> git_identity() {
        return {"GIT_AUTHOR_NAME=Ada",
                "GIT_AUTHOR_EMAIL=ada@example.com",
                "GIT_COMMITTER_NAME=Ada",
                "GIT_COMMITTER_EMAIL=ada@example.com",
                "GIT_AUTHOR_DATE=2026-01-02T03:04:05+01:00",
                "GIT_COMMITTER_DATE=2026-01-02T03:04:05+01:00"};
    }

    // Runs git in `folder` without the user's configuration; its standard
    // output. Fails the test when git fails.
    static std::string git(const std::filesystem::path& folder, std::vector<std::string> args) {
        platform::SpawnOptions options;
        options.program = "/usr/bin/git";
        options.arguments = std::move(args);
        options.environment = {"PATH=/usr/bin:/bin", "HOME=" + folder.string(),
                               "GIT_CONFIG_NOSYSTEM=1", "LANG=C"};
        for (auto& entry : git_identity()) options.environment.push_back(std::move(entry));
        options.working_directory = folder.string();
        auto done = platform::run_process(std::move(options), {}, std::chrono::seconds(30));
        EXPECT_TRUE(done && done->exit_code == 0) << (done ? done->err : "git did not start");
        return done ? done->out : std::string{};
    }

    // Makes project_ a repository with one commit on "main" holding README.md.
    void make_repository() const {
        git(project_, {"init", "-q", "-b", "main"});
        test_support::write_text(project_ / "README.md", "hello\n");
        git(project_, {"add", "-A"});
        git(project_, {"commit", "-q", "-m", "first"});
    }

  private:
    // The first line of the body of an event stream reply read so far, the
    // body plain or in chunks; false while it is incomplete.
    static bool event_line(const std::string& raw, std::string& line) {
        const auto head_end = raw.find("\r\n\r\n");
        if (head_end == std::string::npos) return false;
        std::string lowered = raw.substr(0, head_end);
        std::ranges::transform(lowered, lowered.begin(),
                               [](unsigned char c) { return std::tolower(c); });
        std::string body;
        std::size_t at = head_end + 4;
        if (lowered.find("transfer-encoding: chunked") == std::string::npos) {
            body = raw.substr(at);
        } else {
            for (;;) {
                const auto size_end = raw.find("\r\n", at);
                if (size_end == std::string::npos) break;
                const std::size_t size = std::stoul(raw.substr(at, size_end - at), nullptr, 16);
                if (size == 0 || raw.size() < size_end + 2 + size) break;
                body.append(raw, size_end + 2, size);
                at = size_end + 2 + size + 2;
            }
        }
        const auto end = body.find('\n');
        if (end == std::string::npos) return false;
        line = body.substr(0, end);
        return true;
    }

  protected:
    test_support::TempDir tmp_{"brelk-desktop-host"};
    std::filesystem::path project_ = tmp_.path() / "Proj";
    test_support::HostBundle bundle_{BRELK_TOV_HOST_PROGRAM};
    std::vector<std::string> host_environment_;  // added to the host's environment
    std::unique_ptr<test_support::HostRun> host_;
    std::string token_;
};

}  // namespace brelk::desktop::testing
