#pragma once

// A real host on a temporary project, driven through POST /command on its socket. The host's
// HOME is the bundle's own (HostRun): the shells of its terminals never read the user's start-up
// files.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::host::testing {

class VerbRun : public ::testing::Test {
  protected:
    VerbRun() = default;
    // A bundle whose agent program is `agent` (a program to copy or a script).
    explicit VerbRun(std::string_view agent) : bundle_(BRELK_TOV_HOST_PROGRAM, agent) {}

    void SetUp() override {
        std::filesystem::create_directories(project_);
        start_host();
    }

    // Stops the host and starts it again on the same data folder.
    void restart_host() {
        host_->signal(SIGTERM);
        ASSERT_TRUE(host_->wait_exit()) << host_->err();
        start_host();
    }

    // One command on the project; `fields` are added to the request body; the reply is
    // awaited for `limit`.
    tov::CommandReply command(const std::string& action,
                              nlohmann::json fields = nlohmann::json::object(),
                              const std::string& headers = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const std::string body = raw_command(action, std::move(fields), headers, limit);
        auto reply = tov::CommandReply::deserialize(body);
        EXPECT_TRUE(reply) << body;
        return reply ? *reply : tov::CommandReply{};
    }

    // The same, answering the reply's body as sent.
    std::string raw_command(const std::string& action,
                            nlohmann::json fields = nlohmann::json::object(),
                            const std::string& headers = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        if (!fields.contains("project")) fields["project"] = project_.string();
        fields["action"] = action;
        const std::string body = fields.dump();
        const std::string request =
            "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\nConnection: close\r\n" + headers +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const auto raw = test_support::unix_exchange(host_->socket(), request, limit);
        EXPECT_TRUE(raw);
        if (!raw) return {};
        const auto head_end = raw->find("\r\n\r\n");
        EXPECT_NE(head_end, std::string::npos) << *raw;
        return head_end == std::string::npos ? std::string() : raw->substr(head_end + 4);
    }

    void trust(bool trusted) const { command("workspace-trust-set", {{"enabled", trusted}}); }

    // Before the start: one model connection without a key, the default of new sessions.
    void use_keyless_default_model() const { test_support::seed_default_provider(bundle_); }

    std::filesystem::path automation_db() const { return bundle_.data_dir() / "automation.sqlite"; }

    void start_host() {
        host_ = test_support::HostRun::start(bundle_, bundle_.endpoint_args(), host_environment_);
        const auto info = host_->wait_serving();
        ASSERT_TRUE(info) << host_->err();
        token_ = (*info)["token"].get<std::string>();
    }

    test_support::TempDir tmp_;
    std::filesystem::path project_ = tmp_.path() / "Proj";
    test_support::HostBundle bundle_{BRELK_TOV_HOST_PROGRAM};
    std::vector<std::string> host_environment_;  // added to the host's environment
    std::unique_ptr<test_support::HostRun> host_;
    std::string token_;
};

}  // namespace brelk::host::testing
