/*
 * Tests how a launch description, agent options and the host's environment become the command
 * line, working folder and environment of an agent process. Each test starts from base, changes a
 * few fields and calls spawn_agent, either directly or through run, which shuts the child down and
 * returns what it recorded about its own start. The host environment holds old values for the
 * variables under test, so a test can tell whether a variable was set, inherited or removed.
 * Further tests cover refused launches and the life of the access tokens.
 */
#include "brelk/tov_sessions/acp_launch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link_test_support.hpp"

namespace brelk::sessions {
namespace {

using testing::FakeAgent;
using testing::IoThread;
using testing::Json;
using Args = std::vector<std::string>;
// Expected variables of the child: a value, or nothing for "not set".
using Expected = std::map<std::string, std::optional<std::string>>;

// The inputs of one launch, held by value so that a test can change its copy without touching the
// next one. The options start at the defaults, which name no session.
struct LaunchSetup {
    AgentLaunch launch;
    AgentOptions options = AgentOptions::defaults();
    std::string working_folder;
    std::vector<std::string> host_environment;
};

// Both the tool folder and the project folder exist before a launch. The tests depend on it: a
// missing tool folder is not added to PATH, and a missing working folder is not entered.
class AcpLaunch : public ::testing::Test {
  protected:
    AcpLaunch() {
        std::filesystem::create_directories(tool_folder());
        std::filesystem::create_directories(project());
    }

    std::filesystem::path tool_folder() const { return agent_.tmp() / "bundle" / "cli"; }
    std::filesystem::path project() const { return agent_.tmp() / "project"; }
    std::filesystem::path state() const { return agent_.tmp() / "brelk-tov-data"; }

    // Builds a launch with all parts present and default options. A test takes parts away or sets
    // options from there, so its own lines show just what it is about.
    LaunchSetup base() const {
        LaunchSetup s;
        s.launch = agent_.launch();
        s.launch.agent_data = FolderVariable{"BRELK_TOV_AGENT_DATA", state() / "agent-data"};
        s.launch.state_folder = state();
        s.launch.archive_root = state() / "sessions";
        s.launch.tool_folder = tool_folder();
        // The source gives "host-token" while the host environment below holds "desktop-token";
        // the two values show whether a child got a token issued for it or the host's own.
        s.launch.agent_tokens =
            std::make_shared<AgentTokens>([] { return std::string("host-token"); });
        s.working_folder = project().string();
        s.host_environment = agent_.environment({
            "PATH=/usr/bin:/bin",
            "HOME=/home/someone",
            "BRELK_TOV_ARCHIVE_ROOT=/old/archive",
            "BRELK_TOV_STATE_DIR=/old/state",
            "BRELK_TOV_PROJECT=/old/project",
            "BRELK_TOV_SOURCE=old-source",
            "BRELK_TOV_SESSION=old-session",
            "BRELK_TOV_AGENT_TOKEN=desktop-token",
            "BRELK_TOV_MODEL_KEY=host-key",
            "YANDEX_FOLDER_ID=host-folder",
        });
        return s;
    }

    // Starts the fake with the setup, shuts it down and returns its start record.
    Json run(const LaunchSetup& s) {
        // The table test launches many children from one fixture with the same log file. Removing
        // it first keeps a start record of an earlier child from being taken for this one.
        std::filesystem::remove(agent_.log_file());
        auto link = acp::spawn_agent(io_.executor(), s.launch, s.working_folder, s.options, {},
                                     s.host_environment);
        EXPECT_TRUE(link.has_value()) << (link ? "" : link.error().message);
        if (!link) return Json();
        // The child is shut down before its log is read, so the record is complete and no process
        // is left behind for the next launch.
        io_.run((*link)->shutdown());
        return agent_.log().start;
    }

    IoThread io_;
    FakeAgent agent_;
};

Args argv_of(const Json& start) { return start.value("argv", Args{}); }

// Looks only at the variables named in expected; others may have any value. No value means the
// variable must be absent, which is not the same as being set to an empty string.
void expect_environment(const Json& start, const Expected& expected) {
    const Json& env = start["env"];
    for (const auto& [name, value] : expected) {
        if (value) {
            EXPECT_EQ(env.value(name, std::string("<unset>")), *value) << name;
        } else {
            EXPECT_FALSE(env.contains(name)) << name << " = " << env[name];
        }
    }
}

// With default options the child works on the archive as a whole: it gets the archive root and
// loses the host's state, project, source, session and token variables. A session's child is the
// reverse, as the table below shows. The model key is inherited, since the options give none of
// their own.
TEST_F(AcpLaunch, MaintenanceLaunch) {
    const Json start = run(base());
    EXPECT_EQ(argv_of(start), (Args{"acp", "--log-level", "Information", "--provider", "ollama"}));
    EXPECT_EQ(start["cwd"], project().string());
    expect_environment(start,
                       {
                           {"BRELK_TOV_ARCHIVE_ROOT", (state() / "sessions").string()},
                           {"BRELK_TOV_STATE_DIR", std::nullopt},
                           {"BRELK_TOV_PROJECT", std::nullopt},
                           {"BRELK_TOV_SOURCE", std::nullopt},
                           {"BRELK_TOV_SESSION", std::nullopt},
                           {"BRELK_TOV_AGENT_DATA", (state() / "agent-data").string()},
                           {"BRELK_TOV_AGENT_TOKEN", std::nullopt},  // it acts for no session
                           {"BRELK_TOV_MODEL_KEY", "host-key"},
                           {"PATH", tool_folder().string() + ":/usr/bin:/bin"},
                           {"HOME", "/home/someone"},
                       });
}

// Each case changes one setup and states the arguments that follow the fixed start of the command
// line, plus the variables that matter to it. Arguments are compared as a whole list, so an extra
// or misplaced one fails; variables are compared only by name.
TEST_F(AcpLaunch, SessionLaunchTable) {
    struct Case {
        std::string name;
        std::function<void(LaunchSetup&)> change;
        Args arguments;  // after "acp --log-level <level> --provider <preset>"
        Expected environment;
    };
    const std::string project_text = project().string();
    const std::string state_text = state().string();
    // Setting just a source and a project, as one case does, is enough to get these variables
    // passed on, so a session id is not the only thing that sets a launch apart from the
    // maintenance one.
    const std::vector<Case> cases = {
        {"a session id",
         [](LaunchSetup& s) { s.options.session = "0123456789abcdef0123456789abcdef"; },
         {},
         {{"BRELK_TOV_ARCHIVE_ROOT", std::nullopt},
          {"BRELK_TOV_STATE_DIR", state_text},
          {"BRELK_TOV_PROJECT", project_text},
          {"BRELK_TOV_SOURCE", "agent"},
          {"BRELK_TOV_SESSION", "0123456789abcdef0123456789abcdef"},
          {"BRELK_TOV_AGENT_TOKEN", "host-token"}}},
        {"empty effort, both approvals, read-only, model",
         [](LaunchSetup& s) {
             // An empty effort is still a given one and is passed as an empty argument, unlike an
             // unset effort, which leaves the option out. With both approvals set, "never" wins
             // and "auto" is not passed.
             s.options.effort = "";
             s.options.approval_never = true;
             s.options.approval_auto = true;
             s.options.read_only = true;
             s.options.model = "m-1";
         },
         {"--read-only", "--approval", "never", "--model", "m-1", "--effort", "",
          "--trusted-effort"},
         {{"BRELK_TOV_SESSION", std::nullopt}}},
        {"auto approval alone, provider context -5, context cap",
         [](LaunchSetup& s) {
             // The provider context is passed on as it stands, even when negative; its range is
             // not checked on this side.
             s.options.approval_auto = true;
             s.options.provider_context = -5;
             s.options.context_cap = 120000;
         },
         {"--approval", "auto", "--provider-context", "-5", "--context-cap", "120000"},
         {}},
        {"a stored key without the key-variable flag",
         [](LaunchSetup& s) { s.options.model_key = "sk-secret"; },
         {"--api-key-env", "BRELK_TOV_MODEL_KEY"},
         {{"BRELK_TOV_MODEL_KEY", "sk-secret"}}},
        {"no key with the key-variable flag",
         [](LaunchSetup& s) { s.options.key_variable_required = true; },
         {"--api-key-env", "BRELK_TOV_MODEL_KEY"},
         {{"BRELK_TOV_MODEL_KEY", std::nullopt}}},
        {"blank source and session, empty project",
         [](LaunchSetup& s) {
             // The three blanks are treated differently: a blank source falls back to "agent", a
             // blank session leaves the variable unset, and an empty project is kept as given and
             // not replaced by the working folder.
             s.options.source = "  ";
             s.options.session = " \t";
             s.options.project = "";
         },
         {},
         {{"BRELK_TOV_SOURCE", "agent"},
          {"BRELK_TOV_SESSION", std::nullopt},
          {"BRELK_TOV_PROJECT", ""}}},
        {"source and project given",
         [](LaunchSetup& s) {
             // Only a wholly blank source is replaced. One with text keeps its surrounding spaces.
             s.options.source = " hook ";
             s.options.project = "/elsewhere";
             s.options.log_level = "Debug";
         },
         {},
         {{"BRELK_TOV_SOURCE", " hook "}, {"BRELK_TOV_PROJECT", "/elsewhere"}}},
        {"no state folder: the session variables are inherited",
         [](LaunchSetup& s) {
             // Without a state folder there is nothing to set the session variables from, so the
             // host's values stay in place. The archive root is still removed.
             s.launch.state_folder.reset();
             s.options.session = "s";
         },
         {},
         {{"BRELK_TOV_ARCHIVE_ROOT", std::nullopt},
          {"BRELK_TOV_STATE_DIR", "/old/state"},
          {"BRELK_TOV_PROJECT", "/old/project"},
          {"BRELK_TOV_SOURCE", "old-source"},
          {"BRELK_TOV_SESSION", "old-session"}}},
        {"tool folder already on PATH with a trailing slash",
         [this](LaunchSetup& s) {
             // This entry follows the PATH from base, and the expected value shows that the later
             // one counts. The folder is recognized despite its two trailing slashes, so it is
             // neither added again nor rewritten.
             s.options.session = "s";
             s.host_environment.push_back("PATH=/usr/bin:" + tool_folder().string() + "//");
         },
         {},
         {{"PATH", "/usr/bin:" + tool_folder().string() + "//"}}},
        {"no PATH",
         [](LaunchSetup& s) {
             // With no PATH to extend, the result is the tool folder alone, without a colon. An
             // empty PATH entry would mean the current folder.
             s.options.session = "s";
             std::erase_if(s.host_environment,
                           [](const std::string& e) { return e.starts_with("PATH="); });
         },
         {},
         {{"PATH", tool_folder().string()}}},
        {"a tool folder that does not exist",
         [](LaunchSetup& s) {
             // A folder that is not there is left out, so PATH stays exactly as the host had it.
             s.options.session = "s";
             s.launch.tool_folder = "/no/such/cli";
         },
         {},
         {{"PATH", "/usr/bin:/bin"}}},
        {"no token: the host's own is not passed on",
         [](LaunchSetup& s) {
             // Even with no source to issue a token, the host's "desktop-token" must be removed
             // and not inherited.
             s.options.session = "s";
             s.launch.agent_tokens.reset();
         },
         {},
         {{"BRELK_TOV_AGENT_TOKEN", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchSetup s = base();
        c.change(s);
        const Json start = run(s);
        // The level is read from the changed setup because one case sets it to "Debug".
        Args expected_args = {"acp", "--log-level", s.options.log_level, "--provider", "ollama"};
        expected_args.insert(expected_args.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(argv_of(start), expected_args);
        expect_environment(start, c.environment);
        // A key may travel only in the environment, since other users of the machine can often
        // read a process's arguments. The command line names the variable and not its value.
        for (const auto& arg : argv_of(start)) EXPECT_EQ(arg.find("sk-secret"), std::string::npos);
    }
}

// The address becomes an argument, but the preset's parameter goes to the child as
// YANDEX_FOLDER_ID. The display name "Work" appears nowhere, which the comparison of the full list
// proves.
TEST_F(AcpLaunch, ProviderArguments) {
    LaunchSetup s = base();
    s.options.session = "s";
    s.options.access = {.preset = "yandex",
                        .name = "Work",
                        .address = "http://127.0.0.1:9/v1",
                        .parameter = "folder-1",
                        .allow_http = true};
    s.options.model_key = "k";
    Json start = run(s);
    EXPECT_EQ(argv_of(start), (Args{"acp", "--log-level", "Information", "--provider", "yandex",
                                    "--base-url", "http://127.0.0.1:9/v1", "--allow-http",
                                    "--api-key-env", "BRELK_TOV_MODEL_KEY"}));
    expect_environment(start, {{"YANDEX_FOLDER_ID", "folder-1"}, {"BRELK_TOV_MODEL_KEY", "k"}});

    // The two variables behave differently when their option is missing: the host's "host-folder"
    // is removed, so that it cannot stand in for a missing parameter, while the host's model key
    // is passed on.
    s.options.access.parameter.reset();
    s.options.model_key.reset();
    start = run(s);
    expect_environment(start,
                       {{"YANDEX_FOLDER_ID", std::nullopt}, {"BRELK_TOV_MODEL_KEY", "host-key"}});
}

// A missing folder does not stop the launch. The child starts in the folder of the test process,
// yet the project variable still names the folder that was asked for.
TEST_F(AcpLaunch, AWorkingFolderThatIsNoDirectoryLeavesTheHostsFolder) {
    LaunchSetup s = base();
    s.options.session = "s";
    s.working_folder = (agent_.tmp() / "missing").string();
    const Json start = run(s);
    EXPECT_EQ(start["cwd"], std::filesystem::current_path().string());
    expect_environment(start, {{"BRELK_TOV_PROJECT", s.working_folder}});
}

// The preset is checked before a process is created, so neither a log file nor a start record may
// exist afterwards.
TEST_F(AcpLaunch, UnknownPresetStartsNothing) {
    LaunchSetup s = base();
    s.options.access.preset = "Ollama";  // ids compare exactly
    auto link = acp::spawn_agent(io_.executor(), s.launch, s.working_folder, s.options, {},
                                 s.host_environment);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error(), acp::RpcError::local("Unknown connection type."));
    EXPECT_FALSE(std::filesystem::exists(agent_.log_file()));
    EXPECT_TRUE(agent_.process_log()->started().empty());
}

// A program that cannot be run gives an error from spawn_agent itself, and the process log must
// not list a child that never ran.
TEST_F(AcpLaunch, AMissingProgramCannotStart) {
    LaunchSetup s = base();
    s.launch.program = agent_.tmp() / "no-such-agent";
    auto link = acp::spawn_agent(io_.executor(), s.launch, s.working_folder, s.options, {},
                                 s.host_environment);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error(), acp::RpcError::local("Could not start the agent."));
    EXPECT_TRUE(agent_.process_log()->started().empty());
}

// The optional fields must start unset and not empty, because an empty value such as the effort
// above is passed to the child.
TEST(AgentOptions, DefaultsAndEquality) {
    const AgentOptions defaults = AgentOptions::defaults();
    EXPECT_EQ(defaults.access, (tov::ProviderAccess{.preset = "ollama"}));
    EXPECT_EQ(defaults.log_level, "Information");
    EXPECT_EQ(defaults.source, "agent");
    EXPECT_TRUE(defaults.model.empty());
    EXPECT_FALSE(defaults.effort || defaults.model_key || defaults.project || defaults.session ||
                 defaults.provider_context || defaults.context_cap);
    EXPECT_FALSE(defaults.read_only || defaults.approval_never || defaults.approval_auto ||
                 defaults.key_variable_required);
    // Each difference is tried alone, starting from the defaults again, so one field cannot hide
    // that another is left out of the comparison.
    AgentOptions other = defaults;
    other.access_version = 1;
    EXPECT_NE(other, defaults);
    other = defaults;
    other.trusted = true;
    EXPECT_NE(other, defaults);
}

// A session's child has a token of its own, bound to its project and session, that
// dies with the child's link; the maintenance child has none.
TEST_F(AcpLaunch, EachSessionChildHasItsOwnTokenWhileItRuns) {
    LaunchSetup s = base();
    // Numbers the tokens in the order of the launches, so the first child holds "token-1" and the
    // second "token-2".
    int issued = 0;
    auto tokens =
        std::make_shared<AgentTokens>([&issued] { return "token-" + std::to_string(++issued); });
    s.launch.agent_tokens = tokens;
    s.options.session = "0123456789abcdef0123456789abcdef";
    auto first = acp::spawn_agent(io_.executor(), s.launch, s.working_folder, s.options, {},
                                  s.host_environment);
    ASSERT_TRUE(first.has_value());
    s.options.session = "fedcba9876543210fedcba9876543210";
    // The first grant names the working folder, as no project was given; the second names this
    // project although the working folder is the same.
    s.options.project = "/elsewhere";
    auto second = acp::spawn_agent(io_.executor(), s.launch, s.working_folder, s.options, {},
                                   s.host_environment);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(tokens->size(), 2u);
    EXPECT_EQ(tokens->find("token-1"),
              (AgentGrant{project().string(), "0123456789abcdef0123456789abcdef"}));
    EXPECT_EQ(tokens->find("token-2"),
              (AgentGrant{"/elsewhere", "fedcba9876543210fedcba9876543210"}));
    // Ending one link must withdraw its own token and leave that of the other child, which is
    // still running, valid.
    io_.run((*first)->shutdown());
    EXPECT_FALSE(tokens->find("token-1"));
    EXPECT_TRUE(tokens->find("token-2"));
    io_.run((*second)->shutdown());
    EXPECT_EQ(tokens->size(), 0u);

    auto maintenance = acp::spawn_agent(io_.executor(), base().launch, s.working_folder,
                                        AgentOptions::defaults(), {}, s.host_environment);
    ASSERT_TRUE(maintenance.has_value());
    io_.run((*maintenance)->shutdown());
    EXPECT_EQ(issued, 2);
}

}  // namespace
}  // namespace brelk::sessions
