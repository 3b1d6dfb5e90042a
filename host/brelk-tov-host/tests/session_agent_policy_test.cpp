// What a session's agent is told when its agent session opens, on the real host
// binary with the scripted fake agent behind its sessions: the skills of the
// session's role and the command policy of its project, under the project's trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "brelk/test_support/fake_agent.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
namespace fake_agent = test_support::fake_agent;
using nlohmann::json;

// A policy document with one command rule of its own.
json policy_with(const std::string& pattern, const std::string& action) {
    return {{"schemaVersion", 1},
            {"enabled", true},
            {"writeOutsideWorkspace", "ask"},
            {"commands", json::array({{{"pattern", pattern}, {"action", action}}})},
            {"paths", json::array()},
            {"hiddenEnv", json::array()}};
}

// The document as the host writes it.
json as_json(const tov::CommandPolicyConfig& policy) {
    std::string text;
    policy.serialize(text);
    return json::parse(text);
}

class SessionAgentPolicy : public testing::VerbRun {
  protected:
    SessionAgentPolicy() : VerbRun(BRELK_FAKE_AGENT) {
        use_keyless_default_model();
        const json taken = {{"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}};
        const json script = {
            {"log", agent_log().string()},
            {"methods",
             {{"session/new", {{"result", {{"sessionId", "agent-1"}}}}},
              {"session/resume", {{"result", json::object()}}},
              {"session/close", {{"result", json::object()}}},
              {"session/prompt", {{"result", taken}}},
              {"session/subagents", {{"result", {{"sessions", json::array()}}}}}}}};
        host_environment_ = fake_agent::environment(tmp_ / "agent.json", script);
    }

    void SetUp() override {
        fs::create_directories(other_);
        VerbRun::SetUp();
    }

    fs::path agent_log() const { return tmp_ / "agent.jsonl"; }

    // The command lines of every agent started so far for ACP, in order (the version probe
    // runs the program too).
    std::vector<json> agent_starts() const {
        std::vector<json> starts;
        const std::string text = test_support::read_text(agent_log());
        for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos;
             from = nl + 1) {
            const json record = json::parse(text.substr(from, nl - from), nullptr, false);
            if (!record.is_object() || !record.contains("argv")) continue;
            const json& argv = record["argv"];
            if (argv.is_array() && !argv.empty() && argv[0] == "acp") starts.push_back(argv);
        }
        return starts;
    }

    // The params of the agent's received requests of `method`, in order.
    std::vector<json> opened(std::string_view method) const {
        std::vector<json> found;
        for (const std::string& line : fake_agent::read_log(agent_log()).lines) {
            const json message = json::parse(line, nullptr, false);
            if (message.is_object() && message.value("method", "") == method)
                found.push_back(message["params"]);
        }
        return found;
    }
    bool wait_opened(std::string_view method, std::size_t count) const {
        return test_support::wait_for_change(tmp_.path(),
                                             [&] { return opened(method).size() >= count; });
    }

    // A new session of the project (a Git session with `git`), sent one message.
    std::string session_with_message(const fs::path& project, bool git = false) {
        const auto created = command(git ? "git-session" : "new", {{"project", project.string()}});
        EXPECT_TRUE(created.id) << created.error.value_or("");
        if (!created.id) return {};
        send(project, *created.id);
        return *created.id;
    }
    void send(const fs::path& project, const std::string& session) {
        const auto sent = command("send", {{"project", project.string()},
                                           {"session", session},
                                           {"key", "k" + std::to_string(++sends_)},
                                           {"text", "Go on."}});
        EXPECT_FALSE(sent.error) << *sent.error;
    }

    tov::CommandPolicySnapshot save_project_policy(const fs::path& project,
                                                   const json& policy) const {
        const auto saved = command("policy-save-project",
                                   {{"project", project.string()}, {"commandPolicy", policy}});
        EXPECT_FALSE(saved.error) << *saved.error;
        return saved.command_policy.value_or(tov::CommandPolicySnapshot{});
    }

    void trust_folder(const fs::path& folder, bool trusted) const {
        command("workspace-trust-set", {{"project", folder.string()}, {"enabled", trusted}});
    }

    std::string diagnostics() const {
        std::string out = "agent:\n";
        for (const std::string& line : fake_agent::read_log(agent_log()).lines) out += line + "\n";
        return out + "host log:\n" + test_support::read_text(bundle_.data_dir() / "host.log") +
               host_->err();
    }

    fs::path other_ = tmp_.path() / "Other";
    int sends_ = 0;
};

TEST_F(SessionAgentPolicy, TheAgentGetsTheSkillsAndPolicyOfItsProjectUnderItsTrust) {
    trust_folder(project_, true);
    trust_folder(other_, false);
    const auto global =
        command("policy-save-global", {{"commandPolicy", policy_with("rm -rf build", "deny")}});
    ASSERT_FALSE(global.error) << *global.error;
    const json global_policy = as_json(global.command_policy->global);
    const json trusted_policy =
        as_json(*save_project_policy(project_, policy_with("make deploy", "deny")).project);
    const auto other_snapshot = save_project_policy(other_, policy_with("make clean", "allow"));
    ASSERT_EQ(as_json(other_snapshot.global), global_policy);

    const json restricted = {{"agentScripts", false}, {"projectDirs", false}};
    const auto git_skills = [&](std::vector<fs::path> dirs) {
        json out = {{"agentScripts", false}, {"bundled", false}, {"defaultDirs", false},
                    {"describe", true},      {"inline", true},   {"projectDirs", false}};
        out["dirs"] = json::array();
        for (const auto& dir : dirs) out["dirs"].push_back(dir.string());
        return out;
    };
    const fs::path builtin_git = bundle_.data_dir() / "role-skills" / "git";
    const struct {
        const char* name;
        fs::path project;
        bool git;
        bool trusted;
        json skills;  // null: none sent
        json policy;
    } cases[] = {
        // A trusted project's own policy replaces the global one; an untrusted
        // project gets the global policy whatever it saved for itself.
        {"trusted", project_, false, true, nullptr, trusted_policy},
        {"trusted git", project_, true, true,
         git_skills({project_ / ".agents" / "roles" / "git", builtin_git}), trusted_policy},
        {"untrusted", other_, false, false, restricted, global_policy},
        {"untrusted git", other_, true, false, git_skills({builtin_git}), global_policy},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session_with_message(c.project, c.git);
        ASSERT_TRUE(wait_opened("session/new", ++count)) << diagnostics();
        const json params = opened("session/new").back();
        EXPECT_EQ(params["cwd"], c.project.string());
        EXPECT_EQ(params["trusted"], c.trusted);
        EXPECT_EQ(params.value("generateTitle", true), !c.git);
        EXPECT_EQ(params.contains("skills") ? params["skills"] : json(), c.skills) << params.dump();
        EXPECT_EQ(params["policy"], c.policy);
    }
}

TEST_F(SessionAgentPolicy, ASavedProjectPolicyReachesNewAndResumedAgents) {
    trust_folder(project_, true);
    const json first =
        as_json(*save_project_policy(project_, policy_with("make deploy", "deny")).project);
    const std::string session = session_with_message(project_);
    ASSERT_TRUE(wait_opened("session/new", 1)) << diagnostics();
    EXPECT_EQ(opened("session/new")[0]["policy"], first);

    // A new session gets the new policy; the running agent of the first is replaced
    // at its next message, resuming its agent session with the new policy.
    const json second =
        as_json(*save_project_policy(project_, policy_with("make deploy", "allow")).project);
    ASSERT_NE(first, second);
    session_with_message(project_);
    ASSERT_TRUE(wait_opened("session/new", 2)) << diagnostics();
    EXPECT_EQ(opened("session/new")[1]["policy"], second);

    send(project_, session);
    ASSERT_TRUE(wait_opened("session/resume", 1)) << diagnostics();
    const json resumed = opened("session/resume")[0];
    EXPECT_EQ(resumed["sessionId"], "agent-1");
    EXPECT_EQ(resumed["trusted"], true);
    EXPECT_EQ(resumed["policy"], second);
    EXPECT_FALSE(resumed.contains("skills"));

    // Once the project is no longer trusted the agent resumes under the global
    // policy, with the restricted skills.
    trust_folder(project_, false);
    const json global = as_json(command("policy-get").command_policy->global);
    send(project_, session);
    ASSERT_TRUE(wait_opened("session/resume", 2)) << diagnostics();
    const json untrusted = opened("session/resume")[1];
    EXPECT_EQ(untrusted["trusted"], false);
    EXPECT_EQ(untrusted["policy"], global);
    EXPECT_EQ(untrusted["skills"], (json{{"agentScripts", false}, {"projectDirs", false}}));
}

TEST_F(SessionAgentPolicy, TheSessionsOwnAgentListsItsSubagents) {
    // The desktop lists a session's subagents while its tab is open: the session's agent,
    // started on the connection the session uses, answers, and no agent of another
    // provider is started beside it.
    const std::string session = session_with_message(project_);
    ASSERT_TRUE(wait_opened("session/prompt", 1)) << diagnostics();
    for (int i = 0; i < 2; ++i) {
        const auto listed = command("subagents", {{"session", session}});
        ASSERT_FALSE(listed.error) << *listed.error << diagnostics();
        EXPECT_TRUE(listed.subagents && listed.subagents->empty());
    }
    EXPECT_EQ(opened("session/subagents").size(), 2u) << diagnostics();
    const auto starts = agent_starts();
    ASSERT_EQ(starts.size(), 1u) << json(starts).dump() << diagnostics();
    const auto& argv = starts[0].get_ref<const json::array_t&>();
    const auto provider = std::ranges::find(argv, json("--provider"));
    ASSERT_NE(provider, argv.end()) << starts[0].dump();
    EXPECT_EQ(*std::next(provider), "openai") << starts[0].dump();
}

}  // namespace
}  // namespace brelk::host
