// POST /command and POST /stop through the real host binary and its socket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/build_allowance.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "git_run.hpp"

namespace brelk::host {
namespace {

using test_support::HostBundle;
using test_support::HostRun;

struct Answer {
    unsigned status = 0;
    std::string content_type;
    std::string body;
};

// One request with the host's token; the status, content type and body of the reply.
std::optional<Answer> post(const HostRun& host, const std::string& token, const std::string& target,
                           const std::string& body, const std::string& extra_headers = {}) {
    const std::string request =
        "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
        "\r\nConnection: close\r\n" + extra_headers +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto raw = host.http(request);
    if (!raw || raw->size() < 12) return std::nullopt;
    Answer answer;
    answer.status = static_cast<unsigned>(std::stoi(raw->substr(9, 3)));
    const auto head_end = raw->find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    answer.body = raw->substr(head_end + 4);
    const std::string head = raw->substr(0, head_end);
    if (const auto at = head.find("Content-Type: "); at != std::string::npos) {
        answer.content_type = head.substr(at + 14, head.find("\r\n", at) - at - 14);
    }
    return answer;
}

tov::CommandReply command(const HostRun& host, const std::string& token, const std::string& project,
                          const std::string& action, const std::string& extra = {},
                          const std::string& headers = {}) {
    const auto answer = post(
        host, token, "/command",
        R"({"project":")" + project + R"(","action":")" + action + "\"" + extra + "}", headers);
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->content_type, "application/json; charset=utf-8");
    auto reply = tov::CommandReply::deserialize(answer->body);
    EXPECT_TRUE(reply) << answer->body;
    return reply ? *reply : tov::CommandReply{};
}

class HubRun : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = HostRun::start(bundle_, bundle_.endpoint_args());
        const auto info = host_->wait_serving();
        ASSERT_TRUE(info) << host_->err();
        token_ = (*info)["token"].get<std::string>();
    }

    HostBundle bundle_{BRELK_TOV_HOST_PROGRAM};
    std::unique_ptr<HostRun> host_;
    std::string token_;
};

TEST_F(HubRun, RelativeProjectFailsEveryVerbInTheRequestLanguage) {
    for (const char* action : {"usage-stats", "provider-save", "git-session", "git-inspect",
                               "flow-run", "list", "send", "zzz"}) {
        SCOPED_TRACE(action);
        const auto reply = command(*host_, token_, "relative/p", action);
        EXPECT_EQ(reply.error, "An absolute project path is required.");
        EXPECT_FALSE(reply.accepted);
        const auto german = command(*host_, token_, "", action, "", "Accept-Language: de\r\n");
        EXPECT_EQ(german.error, "Ein absoluter Projektpfad ist erforderlich.");
    }
}

TEST_F(HubRun, TrailingSeparatorNamesTheSameProject) {
    const std::string absent = R"(,"session":"ffffffffffffffffffffffffffffffff")";
    const auto plain = command(*host_, token_, "/p", "delete", absent);
    const auto slashed = command(*host_, token_, "/p/", "delete", absent);
    ASSERT_TRUE(plain.view);
    ASSERT_TRUE(slashed.view);
    EXPECT_EQ(plain.view->project, "/p");
    EXPECT_EQ(slashed.view->project, "/p");
    EXPECT_FALSE(slashed.error);
    EXPECT_FALSE(slashed.accepted);
    // An unknown verb naming no session of the project.
    EXPECT_EQ(command(*host_, token_, "/p/", "zzz").error, "Project session not found.");
}

TEST_F(HubRun, UnreadableRequestsAre400) {
    EXPECT_EQ(post(*host_, token_, "/command", "")->status, 400u);
    EXPECT_EQ(post(*host_, token_, "/command", R"({"project":"/p","action":"list"} {})")->status,
              400u);
    EXPECT_EQ(post(*host_, token_, "/stop", R"({"onlyIdle":"yes"})")->status, 400u);
    EXPECT_EQ(post(*host_, token_, "/stop", R"({"onlyIdle":true,"OnlyIdle":true})")->status, 400u);
    EXPECT_EQ(post(*host_, token_, "/Command", "{}")->status, 404u);
}

// Listing a Git project reads its repository: the snapshot soon carries the branch and a
// Git revision, with no other command asking for an inspection.
TEST_F(HubRun, ListingAGitProjectInspectsItsRepository) {
    test_support::TempDir tmp;
    const auto repo = std::filesystem::canonical(tmp.path());
    std::ofstream(repo / "a.txt") << "a\n";
    ASSERT_EQ(testing::git_in(repo, {"init", "-q", "-b", "trunk"}).exit_code, 0);
    ASSERT_EQ(testing::git_in(repo, {"add", "-A"}).exit_code, 0);
    ASSERT_EQ(testing::git_in(repo, {"commit", "-q", "-m", "first"}).exit_code, 0);

    std::optional<tov::ProjectView> seen;
    const auto deadline =
        std::chrono::steady_clock::now() + test_support::time_limit(std::chrono::seconds(20));
    while (std::chrono::steady_clock::now() < deadline) {
        const auto reply = command(*host_, token_, repo.string(), "list");
        ASSERT_FALSE(reply.error) << *reply.error;
        ASSERT_TRUE(reply.view);
        if (reply.view->git && reply.view->git_revision > 0) {
            seen = reply.view;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(seen) << "no Git summary after listing";
    EXPECT_EQ(seen->git->current_branch, "trunk");
}

TEST_F(HubRun, IdleStopIsAcceptedAndTheHostExits) {
    const auto answer = post(*host_, token_, "/stop", R"({"onlyIdle":true,"project":"/p"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 202u);
    EXPECT_EQ(host_->wait_exit(), 0);
}

TEST_F(HubRun, StopWithAnEmptyBodyIsAcceptedAndTheHostExits) {
    const auto answer = post(*host_, token_, "/stop", "{}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 202u);
    EXPECT_TRUE(answer->body.empty());
    EXPECT_EQ(host_->wait_exit(), 0);
}

}  // namespace
}  // namespace brelk::host
