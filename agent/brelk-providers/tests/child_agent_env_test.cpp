/*
 * Checks both directions of handing an agent's settings to a child process through environment
 * variables. Writing goes through apply_child_agent_env, which fills an ordered EnvMap from a
 * ChildAgentContext. Reading goes through read_parent_agent_env, which takes a lookup function and
 * yields nothing unless the proxy address and token are acceptable. Most cases start from the same
 * small context and change just the fields they are about, so the defaults (route "default", depth
 * 1) show up in the results. No real process environment is touched.
 */
#include "brelk/providers/child_agent_env.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace brelk::providers;
using namespace brelk::providers::provider;

// Builds a lookup that owns its copy of the map, so it stays valid after the caller's temporary is
// gone. An absent name gives nullopt, which keeps "not set" apart from "set to blanks".
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Smallest context the writing tests share. Route and depth stay at their defaults, so a test can
// see what is written for a field nobody set.
ChildAgentContext base() {
    ChildAgentContext c;
    c.proxy_url = "http://127.0.0.1:5000";
    c.token = std::string(64, 'a');
    c.provider = "openai";
    c.model = "gpt-x";
    return c;
}

TEST(ChildAgentEnv, WritesTheVariablesInOrder) {
    ChildAgentContext c = base();
    c.effort = "high";
    c.context = 128000;
    c.read_only = true;
    c.cache_key = "ck";
    // A blank turn state counts as absent: the expected list has no BRELK_CODE_TURN_STATE entry.
    c.turn_state = "   ";
    // No is written as "0", unlike Unset, which leaves the variable out.
    c.parallel_reads = ParallelReads::No;
    c.policy = "e30=";
    c.depth = 2;
    c.providers = "openai, anthropic";
    EnvMap env;
    apply_child_agent_env(c, env);
    // The comparison covers order as well as content, so moving a write inside
    // apply_child_agent_env fails here. The route entry appears although the context never sets
    // one.
    const EnvMap expected = {{"BRELK_CODE_PROXY", "http://127.0.0.1:5000"},
                             {"BRELK_CODE_PROXY_TOKEN", std::string(64, 'a')},
                             {"BRELK_CODE_PARENT_PROVIDER", "openai"},
                             {"BRELK_CODE_PARENT_ROUTE", "default"},
                             {"BRELK_CODE_PARENT_MODEL", "gpt-x"},
                             {"BRELK_CODE_PARENT_EFFORT", "high"},
                             {"BRELK_CODE_PARENT_CONTEXT", "128000"},
                             {"BRELK_CODE_PARENT_READ_ONLY", "1"},
                             {"BRELK_CODE_CACHE_KEY", "ck"},
                             {"BRELK_CODE_PARENT_PARALLEL_READS", "0"},
                             {"BRELK_CODE_POLICY", "e30="},
                             {"BRELK_CODE_DEPTH", "2"},
                             {"BRELK_CODE_PROVIDERS", "openai, anthropic"}};
    EXPECT_EQ(env, expected);
}

TEST(ChildAgentEnv, LiveReadersWinAndFallBack) {
    ChildAgentContext c = base();
    c.effort = "low";
    // A reader that returns nullopt has no answer, so the stored "low" is used.
    c.effort_reader = [] { return std::optional<std::string>(); };
    c.turn_state = "stored";
    c.turn_state_reader = [] { return std::optional<std::string>("live"); };
    c.parallel_reads = ParallelReads::Yes;
    // Unset from this reader is taken as an answer: the stored Yes does not come back and the
    // variable is left out. The effort reader's nullopt behaves differently.
    c.parallel_reads_reader = [] { return ParallelReads::Unset; };
    EnvMap env;
    apply_child_agent_env(c, env);
    EXPECT_EQ(find_env_ignoring_case(env, "BRELK_CODE_PARENT_EFFORT"), "low");
    EXPECT_EQ(find_env_ignoring_case(env, "BRELK_CODE_TURN_STATE"), "live");
    EXPECT_EQ(find_env_ignoring_case(env, "BRELK_CODE_PARENT_PARALLEL_READS"), std::nullopt);

    // Blanks are a value, not a missing answer. They replace the stored "low" and are then dropped
    // as blank, so no effort variable is written.
    c.effort_reader = [] { return std::optional<std::string>("  "); };
    EnvMap env2;
    apply_child_agent_env(c, env2);
    EXPECT_EQ(find_env_ignoring_case(env2, "BRELK_CODE_PARENT_EFFORT"), std::nullopt);
}

TEST(ChildAgentEnv, ExistingNamesKeepTheirCase) {
    // The name is matched without regard to case, and the old value 9 must give way to the
    // context's depth of 1.
    EnvMap env = {{"brelk_code_depth", "9"}, {"HOME", "/h"}};
    apply_child_agent_env(base(), env);
    // Index 0 shows that the entry was updated in place and kept its lower-case spelling.
    EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"brelk_code_depth", "1"}));
    // A second entry under the upper-case spelling would leave the child with two conflicting
    // depths.
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const auto& e) { return e.first == "BRELK_CODE_DEPTH"; }),
              0);
}

TEST(ChildAgentEnv, PathStep) {
    struct Case {
        EnvMap env;
        std::string dir;
        EnvMap expected;
    };
    // The rows cover a prepend that keeps the spelling "Path", a directory already listed with a
    // trailing slash, the same with slashes on the new directory instead, no PATH at all, and a
    // blank directory. In the third row "/opt/brelk//" matches the listed "/opt/brelk", so PATH is
    // unchanged.
    const std::vector<Case> cases = {
        {{{"Path", "/usr/bin"}}, "/opt/brelk", {{"Path", "/opt/brelk:/usr/bin"}}},
        {{{"PATH", "/usr/bin:/opt/brelk/"}}, "/opt/brelk", {{"PATH", "/usr/bin:/opt/brelk/"}}},
        {{{"PATH", "/usr/bin:/opt/brelk"}}, "/opt/brelk//", {{"PATH", "/usr/bin:/opt/brelk"}}},
        {{}, "/opt/brelk", {{"PATH", "/opt/brelk"}}},
        {{{"PATH", "/usr/bin"}}, "   ", {{"PATH", "/usr/bin"}}},
    };
    for (const auto& c : cases) {
        ChildAgentContext ctx = base();
        ctx.path_dir = c.dir;
        EnvMap env = c.env;
        apply_child_agent_env(ctx, env);
        EnvMap path_only;
        // Drops the agent variables written by the same call, leaving just the path entry under
        // either spelling.
        for (const auto& e : env)
            if (e.first == "PATH" || e.first == "Path") path_only.push_back(e);
        EXPECT_EQ(path_only, c.expected) << c.dir;
    }
}

TEST(ChildAgentEnv, ReadsOnlyLoopbackProxies) {
    const std::string token(64, 'b');
    // The host has to be a literal loopback address over plain http. "localhost" is refused
    // because it is a name, even though it usually resolves to loopback.
    for (const auto& bad : {"http://localhost:5000", "https://127.0.0.1:5000", "http://10.0.0.1:5",
                            "not a url", "http://example.com"}) {
        EXPECT_FALSE(read_parent_agent_env(
            env_of({{"BRELK_CODE_PROXY", bad}, {"BRELK_CODE_PROXY_TOKEN", token}})))
            << bad;
    }
    // A good address is not enough: a missing token and a blank one both make the whole read fail.
    EXPECT_FALSE(read_parent_agent_env(env_of({{"BRELK_CODE_PROXY", "http://127.0.0.1:1"}})));
    EXPECT_FALSE(read_parent_agent_env(
        env_of({{"BRELK_CODE_PROXY", "http://127.0.0.1:1"}, {"BRELK_CODE_PROXY_TOKEN", " "}})));
    const auto c =
        read_parent_agent_env(env_of({{"BRELK_CODE_PROXY", "http://127.0.0.2:5000/x/y?q=1"},
                                      {"BRELK_CODE_PROXY_TOKEN", " " + token + " "}}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->proxy_url, "http://127.0.0.2:5000");
    EXPECT_EQ(c->token, token);
    EXPECT_EQ(c->route, "default");
    EXPECT_EQ(c->depth, 1);
    // Port 80 is the default for http, so it disappears from the normalized address while the IPv6
    // brackets stay.
    const auto v6 = read_parent_agent_env(
        env_of({{"BRELK_CODE_PROXY", "http://[::1]:80/"}, {"BRELK_CODE_PROXY_TOKEN", token}}));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->proxy_url, "http://[::1]");
}

TEST(ChildAgentEnv, ReadsNumbersAndFlags) {
    // Adds a valid proxy and token to each set of variables. Without them the read would return
    // nothing and the dereference would be undefined.
    const auto read = [](std::map<std::string, std::string> extra) {
        extra["BRELK_CODE_PROXY"] = "http://127.0.0.1:4000";
        extra["BRELK_CODE_PROXY_TOKEN"] = "t";
        return *read_parent_agent_env(env_of(std::move(extra)));
    };
    // Depth is not trimmed: " 2" fails to parse and falls back to 1, as do zero and negative
    // values.
    EXPECT_EQ(read({{"BRELK_CODE_DEPTH", " 2"}}).depth, 1);
    EXPECT_EQ(read({{"BRELK_CODE_DEPTH", "0"}}).depth, 1);
    EXPECT_EQ(read({{"BRELK_CODE_DEPTH", "-3"}}).depth, 1);
    EXPECT_EQ(read({{"BRELK_CODE_DEPTH", "3"}}).depth, 3);
    // Zero means no known context size, so it reads as nullopt and not as 0.
    EXPECT_EQ(read({{"BRELK_CODE_PARENT_CONTEXT", "0"}}).context, std::nullopt);
    EXPECT_EQ(read({{"BRELK_CODE_PARENT_CONTEXT", "4096"}}).context, 4096);
    // Flags accept exact digits. "true" leaves the three-state value Unset and the boolean
    // read_only false.
    EXPECT_EQ(read({{"BRELK_CODE_PARENT_PARALLEL_READS", "true"}}).parallel_reads,
              ParallelReads::Unset);
    EXPECT_EQ(read({{"BRELK_CODE_PARENT_PARALLEL_READS", "1"}}).parallel_reads, ParallelReads::Yes);
    EXPECT_FALSE(read({{"BRELK_CODE_PARENT_READ_ONLY", "true"}}).read_only);
    EXPECT_TRUE(read({{"BRELK_CODE_PARENT_LOW_INTEGRITY", "1"}}).low_integrity);
    EXPECT_EQ(read({{"BRELK_CODE_PARENT_ROUTE", "   "}}).route, "default");
    EXPECT_EQ(read({{"BRELK_CODE_PARENT_EFFORT", " high "}}).effort, "high");
    EXPECT_EQ(read({{"BRELK_CODE_POLICY", "  "}}).policy, std::nullopt);
}

TEST(ChildAgentEnv, VariableNamesAndRouteUrls) {
    EXPECT_TRUE(is_child_agent_variable("brelk_code_proxy_token"));
    EXPECT_TRUE(is_child_agent_variable("BRELK_CODE_PROVIDERS"));
    EXPECT_FALSE(is_child_agent_variable("PATH"));
    // Sharing the BRELK_CODE_ prefix is not enough to count as a child agent variable.
    EXPECT_FALSE(is_child_agent_variable("BRELK_CODE_USAGE_LOG"));
    // The base's trailing slash is not doubled, and the hyphen in the provider name is
    // percent-encoded as %2D.
    EXPECT_EQ(proxy_route_url("http://127.0.0.1:9/", "ollama-cloud", "models"),
              "http://127.0.0.1:9/providers/ollama%2Dcloud/models");
}

}  // namespace
