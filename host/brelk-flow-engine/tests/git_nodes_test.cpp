#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/flow_engine/web.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "fake_programs.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test_support::TempDir;

const Args kLeading = {"--no-pager", "-c", "core.editor=true", "-c", "commit.gpgsign=false"};
const std::string kHelper =
    R"(credential.helper=!f() { test "$1" = get && printf 'username=%s\npassword=%s\n' "$BRELK_GIT_USERNAME" "$BRELK_GIT_TOKEN"; }; f)";
constexpr const char* kGitNodesSecret = "s3cret-token-value";

Args joined(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Credentials: "repo-token" is known; every other name is not.
void git_nodes_with_credentials(FlowRuntimeContext& context) {
    context.credentials.primary = [](std::string_view name) -> Result<std::optional<std::string>> {
        if (name == "repo-token") return std::optional<std::string>(kGitNodesSecret);
        if (name == "broken-token") return std::optional<std::string>("line\nbreak");
        return std::optional<std::string>();
    };
}

class GitNodesWithFakeGit : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes.install("git",
                      "echo \"token=$BRELK_GIT_TOKEN\"; echo \"err=$BRELK_GIT_TOKEN\" >&2; exit "
                      "${FAKE_EXIT:-0}");
        fs::create_directories(tmp / "repo");
    }

    NodeOutcome run(std::string type, ParameterMap parameters) {
        return test::run(std::move(type), std::move(parameters), {}, tmp.path().string(),
                         fakes.context([this](FlowRuntimeContext& context) {
                             git_nodes_with_credentials(context);
                             context.lost_commits = [this](const GitRefChange& change) {
                                 counted.push_back(change);
                                 return lost;
                             };
                         }));
    }

    test::FakeCall last_call() const {
        const auto calls = fakes.calls("git");
        return calls.empty() ? test::FakeCall{} : calls.back();
    }

    TempDir tmp{"git-nodes"};
    test::FakePrograms fakes;
    // What the runtime's count was asked and what it answers.
    std::vector<GitRefChange> counted;
    Result<std::uint32_t> lost = 0u;
};

TEST_F(GitNodesWithFakeGit, LocalCommandLines) {
    const std::string repo = (tmp / "repo").string();
    struct Case {
        ParameterMap parameters;
        Args expected;
    };
    const std::vector<Case> cases = {
        {{}, {"status"}},
        {{{"operation", " commit "},
          {"message", "  keep my spaces  "},
          {"paths", "a.txt"},
          {"args", "--allow-empty"}},
         {"commit", "-m", "  keep my spaces  ", "--allow-empty"}},
        {{{"operation", "add"}, {"paths", "."}}, {"add", "--", "."}},
        {{{"operation", "add"}, {"args", "-A"}}, {"add", "-A"}},
        {{{"operation", "branch"}, {"ref", "topic"}, {"paths", "x"}}, {"branch"}},
        {{{"operation", "diff"},
          {"ref", " HEAD~1 "},
          {"args", "--stat\r\n\n"},
          {"paths", "a b\n c"}},
         {"diff", "--stat", "HEAD~1", "--", "a b", " c"}},
        {{{"operation", "rev-parse"}, {"ref", "HEAD"}, {"args", "--short"}, {"paths", "p"}},
         {"rev-parse", "--short", "HEAD"}},
        {{{"operation", "log"}, {"args", "--oneline"}, {"paths", "p"}},
         {"log", "--oneline", "--", "p"}},
    };
    for (const auto& c : cases) {
        const auto outcome = run("git.op", c.parameters);
        ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
        const auto call = last_call();
        EXPECT_EQ(call.args, joined(kLeading, c.expected));
        EXPECT_EQ(call.working_folder, tmp.path().string());
    }
    ASSERT_FALSE(run("git.op", {{"repository", "repo"}}).failed_flag);
    EXPECT_EQ(last_call().working_folder, repo);
}

TEST_F(GitNodesWithFakeGit, LocalEnvironmentAndOutcome) {
    ::setenv("BRELK_CREDENTIAL_GIT_NODE_TEST", "hidden", 1);
    const auto outcome = run("git.op", {});
    ::unsetenv("BRELK_CREDENTIAL_GIT_NODE_TEST");
    EXPECT_EQ(outcome.values(),
              (PortValues{{"stdout", "token=\n"}, {"stderr", "err=\n"}, {"exitCode", "0"}}));
    const auto call = last_call();
    EXPECT_EQ(call.environment.at("GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(call.environment.at("GIT_PAGER"), "cat");
    EXPECT_FALSE(call.environment.contains("BRELK_CREDENTIAL_GIT_NODE_TEST"));
    EXPECT_FALSE(call.environment.contains("GIT_ASKPASS"));
    EXPECT_EQ(call.input, "");
}

TEST_F(GitNodesWithFakeGit, LocalChecksInOrder) {
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"operation", "fetch"}, {"timeoutSeconds", "x"}}, "git.op: unknown operation 'fetch'"},
        {{{"operation", "diff"}, {"timeoutSeconds", "-1"}, {"ref", "--cached"}},
         "timeoutSeconds must be a non-negative integer, got '-1'"},
        {{{"operation", "diff"}, {"ref", "--cached"}},
         "git.op: ref must not start with '-' (use args for flags)"},
        {{{"operation", "commit"}, {"message", "   "}},
         "git.op commit: message is required \u2014 git would open an interactive editor"},
        {{{"operation", "add"}, {"args", "\n  \n"}},
         "git.op add: a pathspec is required (e.g. '.' \u2014 a bare 'git add' is a no-op)"},
        {{{"repository", " nosuch "}}, "repository not found: " + (tmp / "nosuch").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(run("git.op", c.parameters)), c.error);
    EXPECT_TRUE(fakes.calls("git").empty());
}

TEST_F(GitNodesWithFakeGit, RemoteCommandLines) {
    const std::string repo = (tmp / "repo").string();
    fs::create_directories(tmp / "wt-old");
    const Args network = {"-c", "credential.helper=", "-c", "protocol.ext.allow=never"};
    struct Case {
        ParameterMap parameters;
        Args expected;
    };
    const std::vector<Case> cases = {
        {{{"url", " https://h/r.git "},
          {"repository", "dest"},
          {"depth", " 2 "},
          {"ref", "main"},
          {"args", "--bare"}},
         joined(network, {"clone", "--depth", "2", "-b", "main", "--bare", "--", "https://h/r.git",
                          (tmp / "dest").string()})},
        {{{"operation", "fetch"}, {"repository", "repo"}, {"ref", "main"}, {"depth", "0"}},
         joined(network, {"-C", repo, "fetch", "origin", "main"})},
        {{{"operation", "pull"}, {"repository", "repo"}, {"remote", "up"}, {"depth", "abc"}},
         joined(network, {"-C", repo, "pull", "--ff-only", "--no-edit", "up"})},
        {{{"operation", "push"},
          {"repository", "repo"},
          {"ref", "main"},
          {"allowPush", "TRUE"},
          {"args", "--dry-run"}},
         joined(network, {"-C", repo, "push", "--dry-run", "origin", "main"})},
        {{{"operation", "checkout"},
          {"repository", "repo"},
          {"ref", "main"},
          {"depth", "abc"},
          {"credentialRef", "nowhere"}},
         {"-C", repo, "checkout", "main"}},
        {{{"operation", "worktree-add"},
          {"repository", "repo"},
          {"worktreePath", "wt"},
          {"ref", "topic"}},
         {"-C", repo, "worktree", "add", (tmp / "wt").string(), "topic"}},
        {{{"operation", "worktree-list"}, {"repository", "repo"}, {"args", "-v"}},
         {"-C", repo, "worktree", "list", "--porcelain", "-v"}},
        {{{"operation", "worktree-remove"},
          {"repository", "repo"},
          {"worktreePath", "wt-old"},
          {"credentialRef", "nowhere"}},
         {"-C", repo, "worktree", "remove", (tmp / "wt-old").string()}},
    };
    for (const auto& c : cases) {
        const auto outcome = run("git.remote", c.parameters);
        ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
        const auto call = last_call();
        EXPECT_EQ(call.args, joined(kLeading, c.expected));
        EXPECT_EQ(call.working_folder, tmp.path().string());
        EXPECT_FALSE(call.environment.contains("BRELK_GIT_TOKEN"));
    }
}

TEST_F(GitNodesWithFakeGit, RemoteChecksInOrder) {
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"operation", "Clone"}}, "git.remote: unknown operation 'Clone'"},
        {{{"operation", "fetch"}, {"depth", "abc"}, {"repository", "repo"}},
         "depth must be a non-negative integer, got 'abc'"},
        {{{"depth", "2147483648"}, {"url", "u"}, {"repository", "d"}},
         "depth must be a non-negative integer, got '2147483648'"},
        {{{"url", " "}, {"repository", "d"}}, "git.remote clone: url is required"},
        {{{"url", "--upload-pack=x"}, {"repository", "d"}},
         "git.remote: url must not start with '-' (use args for flags)"},
        {{{"operation", "fetch"}, {"remote", "-x"}, {"repository", "repo"}},
         "git.remote: remote must not start with '-'"},
        {{{"operation", "checkout"}, {"ref", "-b"}, {"repository", "repo"}},
         "git.remote: ref must not start with '-' (use args for flags)"},
        {{{"operation", "push"},
          {"ref", "a:b"},
          {"allowPush", "true"},
          {"repository", "repo"},
          {"credentialRef", "nowhere"}},
         "git.remote push: ref must be a plain branch (no '+force' or 'src:dst'/':delete' "
         "refspec)"},
        {{{"operation", "push"}, {"ref", "+main"}, {"repository", "repo"}},
         "git.remote push: ref must be a plain branch (no '+force' or 'src:dst'/':delete' "
         "refspec)"},
        {{{"operation", "checkout"}, {"repository", "repo"}},
         "git.remote checkout: ref is required"},
        {{{"operation", "worktree-add"}, {"repository", "repo"}},
         "git.remote worktree-add: worktreePath is required"},
        {{{"operation", "worktree-remove"}, {"worktreePath", "-f"}},
         "git.remote: worktreePath must not start with '-'"},
        {{{"operation", "fetch"}}, "git.remote: repository is required"},
        {{{"operation", "fetch"}, {"repository", "nosuch"}},
         "repository not found: " + (tmp / "nosuch").string()},
        {{{"operation", "worktree-remove"}, {"repository", "repo"}, {"worktreePath", "gone"}},
         "git.remote worktree-remove: worktree path not found: " + (tmp / "gone").string()},
        {{{"operation", "push"}, {"repository", "repo"}, {"remote", ""}, {"ref", ""}},
         "git.remote push: blocked \u2014 set allowPush=true to permit a push (it writes to the "
         "remote)"},
        {{{"operation", "push"}, {"repository", "repo"}, {"allowPush", "true"}, {"remote", ""}},
         "git.remote push: remote is required"},
        {{{"operation", "push"}, {"repository", "repo"}, {"allowPush", "true"}},
         "git.remote push: ref (branch) is required"},
        {{{"operation", "fetch"}, {"repository", "repo"}, {"credentialRef", " nowhere "}},
         "credential 'nowhere' not found"},
        {{{"operation", "fetch"}, {"repository", "repo"}, {"credentialRef", "broken-token"}},
         "git.remote: the credential for 'broken-token' contains a newline/control character and "
         "cannot be used"},
        {{{"operation", "fetch"},
          {"repository", "repo"},
          {"credentialRef", "repo-token"},
          {"username", "a\rb"}},
         "git.remote: username contains a newline/control character"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(run("git.remote", c.parameters)), c.error);
    EXPECT_TRUE(fakes.calls("git").empty());
}

// A command line that would leave commits alone runs only when the runtime counted none:
// a count above zero, a count that failed and a runtime that cannot count each fail the
// node before git runs.
TEST_F(GitNodesWithFakeGit, ACommandThatWouldLeaveCommitsAloneRunsOnlyWhenNoneAreCounted) {
    fs::create_directories(tmp / "wt");
    const std::string repo = (tmp / "repo").string();
    struct Case {
        const char* type;
        ParameterMap parameters;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"git.op",
         {{"operation", "branch"}, {"repository", "repo"}, {"args", "-D\ntopic"}},
         "git.op branch"},
        {"git.remote",
         {{"operation", "checkout"}, {"repository", "repo"}, {"ref", "main"}},
         "git.remote checkout"},
        {"git.remote",
         {{"operation", "worktree-remove"}, {"repository", "repo"}, {"worktreePath", "wt"}},
         "git.remote worktree-remove"},
        {"git.remote",
         {{"operation", "worktree-add"},
          {"repository", "repo"},
          {"worktreePath", "wt2"},
          {"args", "-B\ntopic"}},
         "git.remote worktree-add"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string blocked = std::string(c.label) + ": blocked \u2014 ";
        counted.clear();
        lost = 0u;
        const auto calls = fakes.calls("git").size();
        EXPECT_FALSE(run(c.type, c.parameters).failed_flag);
        EXPECT_EQ(fakes.calls("git").size(), calls + 1);
        ASSERT_EQ(counted.size(), 1u);
        EXPECT_EQ(counted[0].folder, repo);

        lost = 2u;
        EXPECT_EQ(test::error_of(run(c.type, c.parameters)),
                  blocked +
                      "it would leave 2 commits that no branch, tag or remote has; create a "
                      "branch or tag on them first");
        lost = fail(ErrorKind::Conflict, "fatal: bad object refs/remotes/origin/broken");
        EXPECT_EQ(test::error_of(run(c.type, c.parameters)),
                  blocked +
                      "the commits it would leave behind could not be counted (fatal: bad object "
                      "refs/remotes/origin/broken), so nothing was changed");
        EXPECT_EQ(test::error_of(
                      test::run(c.type, c.parameters, {}, tmp.path().string(), fakes.context())),
                  blocked +
                      "the commits it would leave behind cannot be counted here, so nothing was "
                      "changed");
        EXPECT_EQ(fakes.calls("git").size(), calls + 1);
    }
    // The rest never asks.
    counted.clear();
    EXPECT_FALSE(run("git.op", {{"operation", "branch"}, {"args", "topic"}}).failed_flag);
    EXPECT_FALSE(
        run("git.remote",
            {{"operation", "checkout"}, {"repository", "repo"}, {"ref", "a.txt"}, {"args", "--"}})
            .failed_flag);
    EXPECT_TRUE(counted.empty());
}

TEST_F(GitNodesWithFakeGit, CredentialTravelsInTheEnvironmentAndIsMasked) {
    const auto outcome = run("git.remote", {{"url", "https://h/r.git"},
                                            {"repository", "dest"},
                                            {"credentialRef", "repo-token"},
                                            {"username", " bot "}});
    EXPECT_EQ(outcome.values(),
              (PortValues{{"stdout", "token=***\n"}, {"stderr", "err=***\n"}, {"exitCode", "0"}}));
    const auto call = last_call();
    for (const auto& arg : call.args)
        EXPECT_EQ(arg.find(kGitNodesSecret), std::string::npos) << arg;
    EXPECT_EQ(call.args, joined(kLeading, {"-c", "credential.helper=", "-c", kHelper, "-c",
                                           "protocol.ext.allow=never", "clone", "--",
                                           "https://h/r.git", (tmp / "dest").string()}));
    EXPECT_EQ(call.environment.at("BRELK_GIT_TOKEN"), kGitNodesSecret);
    EXPECT_EQ(call.environment.at("BRELK_GIT_USERNAME"), "bot");
    EXPECT_EQ(call.environment.at("GIT_ASKPASS"), "");
    for (const char* name : {"GIT_TRACE", "GIT_TRACE_PACKET", "GIT_TRACE_CURL", "GIT_CURL_VERBOSE",
                             "GIT_TRACE2_PERF"}) {
        EXPECT_EQ(call.environment.at(name), "0") << name;
    }
    EXPECT_EQ(call.environment.at("GIT_TRACE2_ENV_VARS"), "");

    std::vector<std::string> logged;
    NodeInvocation invocation{
        .base_directory = tmp.path().string(),
        .parameters = {
            {"url", "https://h/r.git"}, {"repository", "dest"}, {"credentialRef", "repo-token"}}};
    invocation.log_sink = [&](bool, std::string_view line) { logged.emplace_back(line); };
    ::setenv("FAKE_EXIT", "2", 1);
    const auto failed = test_support::run_coroutine(nodes::run_node(
        std::move(invocation), fakes.context(git_nodes_with_credentials), "git.remote"));
    ::unsetenv("FAKE_EXIT");
    EXPECT_EQ(test::error_of(failed), "git exited with code 2: err=***\n");
    std::ranges::sort(logged);
    EXPECT_EQ(logged, (std::vector<std::string>{"err=***", "token=***"}));
}

TEST(GitNodes, NotFoundOnPath) {
    auto settings = std::make_shared<ProcessSettings>();
    auto context = std::make_shared<FlowRuntimeContext>();
    TempDir empty{"git-empty-path"};
    const char* saved = std::getenv("PATH");
    const std::string old_path = saved ? saved : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    const auto outcome = test::run("git.op", {}, {}, empty.path().string(), context);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(test::error_of(outcome), "git not found on PATH");
}

// Real git against local repositories.
class GitNodesWithRealGit : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [name, value] : kIdentity) ::setenv(name, value, 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : kIdentity) ::unsetenv(name);
    }

    NodeOutcome git_op(ParameterMap parameters) {
        return test::run("git.op", std::move(parameters), {}, tmp.path().string());
    }
    // The host's count lives outside the engine; here every change loses nothing.
    static RunContext counting_nothing() {
        auto context = std::make_shared<FlowRuntimeContext>();
        context->lost_commits = [](const GitRefChange&) -> Result<std::uint32_t> { return 0u; };
        return context;
    }
    NodeOutcome git_remote(ParameterMap parameters, RunContext context = counting_nothing()) {
        return test::run("git.remote", std::move(parameters), {}, tmp.path().string(),
                         std::move(context));
    }
    std::string out(const NodeOutcome& outcome) {
        EXPECT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
        return test::value_of(outcome, "stdout").get<std::string>();
    }

    static constexpr std::array<std::pair<const char*, const char*>, 4> kIdentity = {
        {{"GIT_AUTHOR_NAME", "Flow Test"},
         {"GIT_AUTHOR_EMAIL", "flow@example.test"},
         {"GIT_COMMITTER_NAME", "Flow Test"},
         {"GIT_COMMITTER_EMAIL", "flow@example.test"}}};
    TempDir tmp{"git-real"};
};

TEST_F(GitNodesWithRealGit, CloneCommitPushAndWorktrees) {
    ASSERT_EQ(std::system(("git init -q --bare " + (tmp / "origin.git").string()).c_str()), 0);

    out(git_remote({{"url", (tmp / "origin.git").string()}, {"repository", "work"}}));
    test_support::write_text(tmp / "work" / "a.txt", "hello\n");
    out(git_op({{"repository", "work"}, {"operation", "add"}, {"paths", "."}}));
    out(git_op({{"repository", "work"}, {"operation", "commit"}, {"message", "first commit"}}));
    EXPECT_NE(out(git_op({{"repository", "work"}, {"operation", "log"}, {"args", "--oneline"}}))
                  .find("first commit"),
              std::string::npos);
    std::string branch = out(git_op({{"repository", "work"},
                                     {"operation", "rev-parse"},
                                     {"args", "--abbrev-ref"},
                                     {"ref", "HEAD"}}));
    branch.pop_back();

    out(git_remote(
        {{"operation", "push"}, {"repository", "work"}, {"ref", branch}, {"allowPush", "true"}}));
    out(git_remote(
        {{"url", (tmp / "origin.git").string()}, {"repository", "second"}, {"depth", "1"}}));
    EXPECT_EQ(test_support::read_text(tmp / "second" / "a.txt"), "hello\n");

    out(git_remote({{"operation", "worktree-add"},
                    {"repository", "work"},
                    {"worktreePath", "extra"},
                    {"args", "-b\ntopic"}}));
    EXPECT_TRUE(fs::exists(tmp / "extra" / "a.txt"));
    EXPECT_NE(out(git_remote({{"operation", "worktree-list"}, {"repository", "work"}}))
                  .find("worktree " + (tmp / "extra").string()),
              std::string::npos);
    out(git_remote(
        {{"operation", "worktree-remove"}, {"repository", "work"}, {"worktreePath", "extra"}}));
    EXPECT_FALSE(fs::exists(tmp / "extra"));

    const auto lenient = git_op({{"repository", "work"},
                                 {"operation", "show"},
                                 {"ref", "no-such-ref"},
                                 {"failOnNonZeroExit", "false"}});
    EXPECT_FALSE(lenient.failed_flag);
    EXPECT_EQ(test::value_of(lenient, "exitCode"), "128");
    EXPECT_EQ(lenient.notes, (std::vector<std::string>{"git exited with code 128"}));
    EXPECT_TRUE(git_op({{"repository", "work"}, {"operation", "show"}, {"ref", "no-such-ref"}})
                    .error->starts_with("git exited with code 128: "));
}

TEST_F(GitNodesWithRealGit, CredentialHelperAnswersTheServer) {
    test_support::ScriptedServer server;
    server.push(test_support::ScriptedResponse::body(401, "auth", "text/plain")
                    .header("WWW-Authenticate", "Basic realm=\"t\""));
    server.push(test_support::ScriptedResponse::body(404, "no", "text/plain"));
    auto context = std::make_shared<FlowRuntimeContext>();
    git_nodes_with_credentials(*context);
    const auto outcome = git_remote({{"url", server.url("/team/repo.git")},
                                     {"repository", "dest"},
                                     {"credentialRef", "repo-token"},
                                     {"timeoutSeconds", "60"}},
                                    context);
    ASSERT_TRUE(outcome.failed_flag);
    EXPECT_EQ(outcome.error->find(kGitNodesSecret), std::string::npos);
    ASSERT_TRUE(server.wait_for_requests(2));
    const auto requests = server.requests();
    EXPECT_FALSE(requests.at(0).header("authorization").has_value());
    EXPECT_EQ(requests.at(1).header("authorization"),
              "Basic " + web::base64(std::string("x-access-token:") + kGitNodesSecret));
}

}  // namespace
}  // namespace brelk::flow
