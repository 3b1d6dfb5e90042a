// No container runtime is needed: a fake `docker` first on the children's PATH records the
// command lines, the environment file it was given and its standard input.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "brelk/flow_engine/node_task.hpp"
#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "fake_programs.hpp"
#include "graph_builder.hpp"
#include "loop_driver.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;
using test_support::TempDir;

// Shared by three places that must agree: the credential lookup hands it out, one fake script
// prints it to standard error, and the environment file check expects it after DB_PASSWORD=.
constexpr const char* kContainerNodesSecret = "db-password-42";

// Knows the single credential name "db". Any other name gives a successful Result holding an empty
// optional, so "not found" is kept apart from a lookup that fails; RunChecksInOrder relies on this
// for its 'unknown' case.
void with_credentials(FlowRuntimeContext& context) {
    context.credentials.primary = [](std::string_view name) -> Result<std::optional<std::string>> {
        if (name == "db") return std::optional<std::string>(kContainerNodesSecret);
        return std::optional<std::string>();
    };
}

// Runs the container nodes against a scripted docker and checks what it was called with. A test
// installs its script first, then runs a node, then reads the recorded calls. Index 0 is the
// oldest call, and the record grows over the whole test, so later checks count the earlier runs
// too.
class ContainerNodes : public ::testing::Test {
  protected:
    // The flow must exist as a regular file because container.run checks for it before starting
    // anything. Its content does not matter here, since the fake docker never opens it.
    void SetUp() override { test_support::write_text(tmp / "inner.brelkflow", "{}"); }

    // The fake keeps a copy of the environment file and its folder's and file's modes.
    void install_docker(const std::string& then) {
        // The copy and the modes are taken while the fake is running, because the node deletes the
        // file and its folder before it returns. In the script $7 is the environment file: run,
        // --rm, -i, --name, the name and --env-file come before it. A service start uses "run -d",
        // so the condition skips it, as its arguments have no such file.
        const auto log = fakes.log_dir().string();
        fakes.install("docker",
                      "if [ \"$1\" = run ] && [ \"$2\" = --rm ]; then\n"
                      "  cp \"$7\" '" +
                          log +
                          "/env-copy'\n"
                          "  stat -c %a \"$7\" > '" +
                          log +
                          "/env-mode'\n"
                          "  stat -c %a \"$(dirname \"$7\")\" > '" +
                          log +
                          "/dir-mode'\n"
                          "fi\n" +
                          then);
    }

    // Adds the credential lookup and the blocking pool to the fake's context and uses the
    // temporary folder as base directory, so "inner.brelkflow" resolves inside it. The context
    // holds a plain pointer to the pool, which therefore has to outlive the run; being a fixture
    // member, it does.
    NodeOutcome run(std::string type, ParameterMap parameters, const test::Inputs& inputs = {}) {
        auto context = fakes.context([this](FlowRuntimeContext& shared) {
            with_credentials(shared);
            shared.blocking = &pool;
        });
        return test::run(std::move(type), std::move(parameters), inputs, tmp.path().string(),
                         std::move(context));
    }

    NodeOutcome container_run(ParameterMap more, const test::Inputs& inputs = {}) {
        // The spaces around the image are deliberate: the command line check expects "alpine:3",
        // which shows that the node trims it.
        ParameterMap parameters = {{"image", " alpine:3 "}, {"flow", "inner.brelkflow"}};
        // Overwrites instead of only adding, so a case can replace the valid image or flow with a
        // bad one and leave the rest valid.
        for (auto& [name, value] : more) parameters.insert_or_assign(name, value);
        return run("container.run", std::move(parameters), inputs);
    }

    // Drops one trailing newline, the one stat writes after a mode, so that "600\n" compares equal
    // to "600". As a result, a check through this helper cannot tell whether the file ended in a
    // newline.
    std::string logged(const char* name) const {
        auto content = test_support::read_text(fakes.log_dir() / name);
        if (!content.empty() && content.back() == '\n') content.pop_back();
        return content;
    }

    TempDir tmp{"container-nodes"};
    test::FakePrograms fakes;
    common::BlockingPool pool{2};
};

// Covers the full path of one run: parameters become arguments, secrets go through the file alone,
// the input goes to standard input and JSON on standard output becomes the result.
TEST_F(ContainerNodes, RunBuildsTheCommandLineAndRemovesTheEnvFile) {
    install_docker("echo '{\"answer\": 42}'");
    const auto outcome = container_run({{"env", "A=1\nB= spaced "},
                                        {"secretEnv", "DB_PASSWORD=db"},
                                        {"mounts", "/data:/data:ro\n\n/cache:/cache"},
                                        {"workingDirectory", " /work "}},
                                       {{"in", json{{"k", "v"}}}});
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    EXPECT_EQ(test::value_of(outcome, "result"), (json{{"answer", 42}}));
    EXPECT_EQ(test::value_of(outcome, "exitCode"), "0");

    const auto calls = fakes.calls("docker");
    ASSERT_EQ(calls.size(), 1u);
    const Args& args = calls[0].args;
    // Seven leading arguments up to the environment file, then fourteen: three -v pairs (6), the
    // -w pair (2), the image (1) and the five words of the inner command. The blank line in
    // "mounts" adds no pair.
    ASSERT_EQ(args.size(), 21u);
    EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"run", "--rm", "-i", "--name"}));
    // The name ends in a random (version 4) UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b. It differs from run to run, so its shape is checked and not its value.
    EXPECT_TRUE(std::regex_match(
        args[4],
        std::regex("brelk-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << args[4];
    EXPECT_EQ(args[5], "--env-file");
    const fs::path env_file = args[6];
    EXPECT_TRUE(std::regex_match(env_file.filename().string(),
                                 std::regex("brelk-env-[0-9a-f-]{36}\\.env")));
    // The order matters to docker: options must come before the image, and whatever follows the
    // image is the command run inside the container. The flow's own read-only mount comes ahead of
    // the user's mounts.
    EXPECT_EQ(Args(args.begin() + 7, args.end()),
              (Args{"-v", (tmp / "inner.brelkflow").string() + ":/flow/inner.brelkflow:ro", "-v",
                    "/data:/data:ro", "-v", "/cache:/cache", "-w", "/work", "alpine:3", "brelk",
                    "run", "/flow/inner.brelkflow", "--output-format", "json"}));
    // The value of the "in" input is sent as it is, in compact JSON, not wrapped in an object
    // keyed by the input's name.
    EXPECT_EQ(calls[0].input, R"({"k":"v"})");
    // "workingDirectory" applies inside the container through -w; the docker process itself stays
    // in the caller's folder.
    EXPECT_EQ(calls[0].working_folder, fs::current_path().string());
    // The secret must not reach docker's own environment either, only the file.
    EXPECT_FALSE(calls[0].environment.contains("DB_PASSWORD"));

    // Plain lines come first and keep the spaces in their values, as in "B= spaced ", while the
    // parameters around them are trimmed. The secret line holds the looked-up value, not the
    // credential name "db".
    EXPECT_EQ(logged("env-copy"),
              std::string("A=1\nB= spaced \nDB_PASSWORD=") + kContainerNodesSecret);
    // Owner-only modes on both the file and its folder, because the file holds the secret in clear
    // text.
    EXPECT_EQ(logged("env-mode"), "600");
    EXPECT_EQ(logged("dir-mode"), "700");
    EXPECT_FALSE(fs::exists(env_file));
    EXPECT_FALSE(fs::exists(env_file.parent_path()));
}

TEST_F(ContainerNodes, RunResultsAndFailures) {
    // The empty command substitution leaves two spaces after "oops", which the expected error
    // repeats. FAKE_EXIT reaches the script through the inherited environment and defaults to 0.
    install_docker("echo plain text; echo \"oops $(cat /dev/null) " +
                   std::string(kContainerNodesSecret) + "\" >&2; exit ${FAKE_EXIT:-0}");
    const auto plain = container_run({});
    // Output that is not JSON is no failure: the result is null and the raw text stays available
    // on "stdout", newline included.
    EXPECT_EQ(test::value_of(plain, "result"), json(nullptr));
    EXPECT_EQ(test::value_of(plain, "stdout"), "plain text\n");
    EXPECT_EQ(fakes.calls("docker").at(0).input, "");

    ::setenv("FAKE_EXIT", "3", 1);
    // Naming the credential in secretEnv is what makes its value known to this run, so the error
    // text shows *** in its place.
    const auto failed = container_run({{"secretEnv", "X=db"}});
    // With failOnNonZeroExit off, the same exit code 3 is reported as an output and the node
    // succeeds.
    const auto lenient = container_run({{"failOnNonZeroExit", "false"}});
    ::unsetenv("FAKE_EXIT");
    EXPECT_EQ(test::error_of(failed), "container exited with code 3: oops  ***\n");
    EXPECT_FALSE(lenient.failed_flag);
    EXPECT_EQ(test::value_of(lenient, "exitCode"), "3");
}

TEST_F(ContainerNodes, RunTimeOutRemovesTheEnvFile) {
    // exec replaces the shell with sleep, so the process the node started is the sleeping one and
    // no child is left behind when it is ended. The 30 seconds only need to be well above the 1
    // second limit.
    install_docker("exec sleep 30");
    const auto outcome = container_run({{"timeoutSeconds", "1"}});
    EXPECT_EQ(test::error_of(outcome), "container timed out after 1s");
    // The file is passed even when neither env nor secretEnv is set, so index 6 holds its path
    // here as well.
    const fs::path env_file = fakes.calls("docker").at(0).args.at(6);
    EXPECT_FALSE(fs::exists(env_file.parent_path()));
}

TEST_F(ContainerNodes, CancelledRunRemovesTheEnvFile) {
    // The line printed before the sleep is the cue for cancelling: it proves that the container is
    // running and its environment file was already passed.
    install_docker("echo started; exec sleep 30");
    boost::asio::io_context io;
    common::CancellationToken stop;
    // The invocation gets a copy of the token while the log sink cancels the original, so the test
    // depends on both sharing one state.
    NodeInvocation invocation{.base_directory = tmp.path().string(),
                              .parameters = {{"image", "alpine"}, {"flow", "inner.brelkflow"}},
                              .stop = stop};
    invocation.log_sink = [&](bool, std::string_view) { stop.cancel(); };
    // Stays empty until the completion handler runs, so the later assertion tells a finished run
    // from an io_context that merely ran out of work.
    std::optional<NodeOutcome> outcome;
    boost::asio::co_spawn(io,
                          nodes::run_node(std::move(invocation), fakes.context(), "container.run"),
                          [&](std::exception_ptr, NodeOutcome done) { outcome = std::move(done); });
    io.run();
    ASSERT_TRUE(outcome.has_value());
    const fs::path env_file = fakes.calls("docker").at(0).args.at(6);
    EXPECT_FALSE(fs::exists(env_file.parent_path()));
}

TEST_F(ContainerNodes, RunChecksInOrder) {
    install_docker("");
    fs::create_directories(tmp / "folder");
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    // The first case has two faults, a wrong runtime and an empty image, and expects the runtime
    // error, which fixes the order of those checks. The others spoil one parameter each. "folder"
    // exists but is a directory, and it still counts as not found.
    const std::vector<Case> cases = {
        {{{"runtime", "Docker"}, {"image", ""}},
         "runtime must be 'docker' or 'podman', got 'Docker'"},
        {{{"image", "  "}}, "image is required"},
        {{{"image", "--privileged"}}, "image must not start with '-'"},
        {{{"flow", " "}}, "flow is required"},
        {{{"flow", "folder"}}, "flow not found: " + (tmp / "folder").string()},
        {{{"timeoutSeconds", "x"}}, "timeoutSeconds must be a non-negative integer, got 'x'"},
        {{{"failOnNonZeroExit", "1"}}, "failOnNonZeroExit must be 'true' or 'false', got '1'"},
        {{{"env", "NOEQUALS"}}, "invalid env line (expected NAME=value): 'NOEQUALS'"},
        {{{"secretEnv", "X=unknown"}}, "credential 'unknown' not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(container_run(c.parameters)), c.error);
    // Every rejected case must stop before docker is started, including the unknown credential,
    // which is the last one.
    EXPECT_TRUE(fakes.calls("docker").empty());
}

TEST_F(ContainerNodes, ServiceStartOpensAScopeThatStopsTheContainer) {
    // Prints a padded id for "run" alone; stop and rm succeed silently. The padding shows that the
    // id is trimmed before it is used in later commands.
    install_docker("if [ \"$1\" = run ]; then echo '  0123456789abcdef0123  '; fi");
    const auto outcome = run("container.service.start", {{"scopeId", " db "},
                                                         {"image", "postgres:16"},
                                                         {"ports", "5432:5432\n\n8080:80"},
                                                         {"volumes", "/v:/var/lib"},
                                                         {"network", " backend "},
                                                         {"command", " postgres "},
                                                         {"args", "-c\nfsync=off"},
                                                         {"graceSeconds", "abc"}});
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    EXPECT_EQ(test::value_of(outcome, "out"), "0123456789abcdef0123");
    const Args args = fakes.calls("docker").at(0).args;
    // Four leading arguments plus sixteen: two labels (4), two ports (4), a volume (2), the
    // network (2), the image and the three words of the command. The blank line in "ports" is
    // skipped.
    ASSERT_EQ(args.size(), 20u);
    EXPECT_EQ(Args(args.begin(), args.begin() + 3), (Args{"run", "-d", "--name"}));
    EXPECT_TRUE(std::regex_match(args[3], std::regex("brelk-svc-[0-9a-f-]{36}"))) << args[3];
    EXPECT_EQ(Args(args.begin() + 4, args.end()),
              (Args{"--label", "brelk.managed=1", "--label", "brelk.scope=db", "-p", "5432:5432",
                    "-p", "8080:80", "-v", "/v:/var/lib", "--network", "backend", "postgres:16",
                    "postgres", "-c", "fsync=off"}));

    // Points into outcome, so outcome has to stay alive for as long as the scope is used below.
    const auto* open = std::get_if<ScopeOpen>(&outcome.scope_effect);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->scope_id, "db");
    EXPECT_EQ(open->kill_strategy, "graceful");
    // An unreadable graceSeconds falls back to 5 instead of failing the node, unlike
    // timeoutSeconds in container.run, which is rejected.
    EXPECT_EQ(open->grace_seconds, 5u);
    const auto service = std::dynamic_pointer_cast<nodes_ext::ServiceContainer>(open->handle);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->container_id(), "0123456789abcdef0123");
    // The label is the first 12 characters of the 20-character id, while commands use the full id.
    EXPECT_EQ(service->label(), "0123456789ab");
    EXPECT_EQ(service->runtime(), "docker");
    EXPECT_EQ(service->id(), 0);

    EXPECT_TRUE(test_support::run_coroutine(
                    open->handle->teardown(open->kill_strategy, open->grace_seconds))
                    .has_value());
    auto calls = fakes.calls("docker");
    // The start is call 0, so a graceful teardown adds two: stop with the grace time, then rm -f.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].args, (Args{"stop", "-t", "5", "0123456789abcdef0123"}));
    EXPECT_EQ(calls[2].args, (Args{"rm", "-f", "0123456789abcdef0123"}));

    (void)test_support::run_coroutine(open->handle->teardown("force", 5));
    calls = fakes.calls("docker");
    // Force skips the stop and adds only the rm. The handle can be torn down again after the
    // graceful round and still issues its command.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].args, (Args{"rm", "-f", "0123456789abcdef0123"}));
}

TEST_F(ContainerNodes, AFlowThatStopsItsServiceStopsAndRemovesTheContainer) {
    install_docker("if [ \"$1\" = run ]; then echo svc-id-1; fi");
    auto graph =
        test::GraphBuilder()
            .node("start", "container.service.start", {{"scopeId", "db"}, {"image", "postgres"}})
            .node("stop", "container.service.stop", {{"closesScope", "db"}})
            .link("start", "out", "stop", "in")
            .graph;
    test::LoopDriver d;
    ASSERT_TRUE(d.start(std::move(graph),
                        d.gated(executor::node_runner(fakes.context(), tmp.path().string()))));
    auto report = d.finish();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->failed) << report->error.value_or("");
    const auto calls = fakes.calls("docker");
    // Exactly three calls also show that the end of the flow does not tear the container down a
    // second time after the stop node closed the scope.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].args, (Args{"stop", "-t", "5", "svc-id-1"}));
    EXPECT_EQ(calls[2].args, (Args{"rm", "-f", "svc-id-1"}));
}

TEST_F(ContainerNodes, ServiceStartVariantsAndFailures) {
    install_docker(
        "if [ -n \"$FAKE_FAIL\" ]; then echo 'no such image' >&2; exit 125; fi; echo abc");
    const auto bare = run("container.service.start", {{"scopeId", "s"},
                                                      {"image", "redis"},
                                                      {"args", "ignored"},
                                                      {"killStrategy", " force "},
                                                      {"graceSeconds", "+7"}});
    ASSERT_FALSE(bare.failed_flag) << bare.error.value_or("");
    const Args args = fakes.calls("docker").at(0).args;
    // Eight arguments precede the image: run, -d, --name, the name and two label pairs. Nothing
    // follows "redis", because args are dropped when no command is given.
    EXPECT_EQ(Args(args.begin() + 8, args.end()), (Args{"redis"}));
    const auto& open = std::get<ScopeOpen>(bare.scope_effect);
    EXPECT_EQ(open.kill_strategy, "force");
    // A leading plus sign is accepted, so "+7" gives 7 and not the fallback of 5.
    EXPECT_EQ(open.grace_seconds, 7u);
    EXPECT_EQ(std::dynamic_pointer_cast<nodes_ext::ServiceContainer>(open.handle)->label(), "abc");

    const auto single = run("container.service.start",
                            {{"scopeId", "s"}, {"image", "redis"}, {"command", "serve"}});
    ASSERT_FALSE(single.failed_flag);
    EXPECT_EQ(fakes.calls("docker").at(1).args.back(), "serve");

    ::setenv("FAKE_FAIL", "1", 1);
    const auto failed = run("container.service.start", {{"scopeId", "s"}, {"image", "redis"}});
    ::unsetenv("FAKE_FAIL");
    EXPECT_EQ(test::error_of(failed), "container exited with code 125: no such image\n");
    // A failed start opens no scope, so nothing is left to be torn down later.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(failed.scope_effect));

    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    // A value starting with '-' is refused for image and network because docker would read such an
    // image as one more option.
    const std::vector<Case> cases = {
        {{{"scopeId", " "}, {"image", "x"}}, "scopeId is required"},
        {{{"scopeId", "s"}, {"runtime", "lxc"}, {"image", "x"}},
         "runtime must be 'docker' or 'podman', got 'lxc'"},
        {{{"scopeId", "s"}, {"image", ""}}, "image is required"},
        {{{"scopeId", "s"}, {"image", "-v"}}, "image must not start with '-'"},
        {{{"scopeId", "s"}, {"image", "x"}, {"network", "--privileged"}},
         "network must not start with '-'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::error_of(run("container.service.start", c.parameters)), c.error);
    // The three calls are the bare, the single-command and the failed start; none of the rejected
    // cases reached docker.
    EXPECT_EQ(fakes.calls("docker").size(), 3u);
}

TEST_F(ContainerNodes, RuntimeNotFound) {
    const char* saved = std::getenv("PATH");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes PATH.
    const std::string old_path = saved ? saved : "";
    ::setenv("PATH", tmp.path().c_str(), 1);
    // PATH now names a folder holding only the flow file, so neither program can be found. Both
    // outcomes are collected before PATH is restored, and checked after.
    const auto run_outcome = test::run(
        "container.run", {{"runtime", "podman"}, {"image", "x"}, {"flow", "inner.brelkflow"}}, {},
        tmp.path().string());
    const auto start_outcome = test::run(
        "container.service.start", {{"scopeId", "s"}, {"image", "x"}}, {}, tmp.path().string());
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(test::error_of(run_outcome), "podman not found on PATH");
    // No runtime was given for the service, so the message also shows that docker is the default.
    EXPECT_EQ(test::error_of(start_outcome), "docker not found on PATH");
}

}  // namespace
}  // namespace brelk::flow
