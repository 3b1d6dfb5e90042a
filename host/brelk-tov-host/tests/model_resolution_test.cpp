#include "providers/model_resolution.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_sessions/connections.hpp"
#include "connections_test_support.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class ModelResolutionTest : public ConnectionsFixture {
  protected:
    std::shared_ptr<providers::Connections> with(
        std::vector<tov::ProviderConnection> list,
        std::map<std::string, std::string> variables = {}) {
        auto connections = start(keys_, environment_of(std::move(variables)));
        auto state = connections->lock_state();
        state->state.connections = std::move(list);
        state->state.context_cap = 250000;
        return connections;
    }

    std::shared_ptr<providers::MemoryKeyStore> keys_ =
        std::make_shared<providers::MemoryKeyStore>();
};

tov::ModelChoice choice_of(std::string connection, std::string model,
                           std::optional<std::string> effort = std::nullopt) {
    return tov::ModelChoice{"ignored", std::move(model), std::move(connection), std::move(effort)};
}

TEST_F(ModelResolutionTest, ChoicesThatDoNotResolveAreModelErrors) {
    auto unknown = connection("u", "no-such-preset", {marked_model("m")});
    auto c = connection("c", "openai", {tov::ProviderModel{"unmarked"}, marked_model("gpt")});
    auto connections = with({c, unknown});
    struct Case {
        std::optional<tov::ModelChoice> choice;
        providers::ModelResolutionError error;
    };
    const Case cases[] = {
        {std::nullopt, {"Connect a provider and select a model first.", true}},
        {choice_of("c", "unmarked"),
         {"This model is no longer available. Select another one.", true}},
        {choice_of("gone", "gpt"),
         {"This model is no longer available. Select another one.", true}},
        {choice_of("u", "m"), {"Unknown connection type.", false}},
    };
    for (const auto& each : cases) {
        auto options = providers::resolve_session_model(*connections, each.choice);
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), each.error);
    }
}

TEST_F(ModelResolutionTest, OptionsCarryTheConnectionModelEffortContextAndVersion) {
    auto model = marked_model("gpt", {"low", "high"});
    model.context = 128000;
    auto c = connection("c", "openai", {model});
    c.access.address = "https://example.test/v1";
    c.access_version = 7;
    auto connections = with({c});
    auto options =
        providers::resolve_session_model(*connections, choice_of("c", "gpt", "high")).value();
    EXPECT_EQ(options.access, c.access);
    EXPECT_EQ(options.model, "gpt");
    EXPECT_EQ(options.effort, "high");
    EXPECT_EQ(options.provider_context, 128000);
    EXPECT_EQ(options.context_cap, 250000);
    EXPECT_EQ(options.access_version, 7);
    EXPECT_EQ(options.log_level, "Information");
    EXPECT_EQ(options.source, "agent");
    EXPECT_EQ(
        providers::resolve_session_model(*connections, choice_of("c", "gpt", "xhigh"))->effort,
        std::nullopt);
}

TEST_F(ModelResolutionTest, TheKeyOfARunAndWhetherItsVariableIsNamed) {
    struct Case {
        const char* name;
        tov::ProviderConnection connection;
        std::map<std::string, std::string> variables;
        std::optional<std::string> key;
        bool variable_named;
    };
    auto stored = connection("c", "openai", {marked_model("m")}, slot('a'));
    auto lost = connection("c", "openai", {marked_model("m")}, slot('b'));
    auto env = connection("c", "openai", {marked_model("m")});
    env.access.use_environment = true;
    auto alternate = connection("c", "gigachat", {marked_model("m")});
    alternate.access.use_environment = true;
    auto local = connection("c", "ollama", {marked_model("m")});
    ASSERT_TRUE(keys_->set(slot('a'), "sk-stored"));
    const Case cases[] = {
        {"stored key", stored, {{"OPENAI_API_KEY", "sk-env"}}, "sk-stored", true},
        {"lost key", lost, {{"OPENAI_API_KEY", "sk-env"}}, std::nullopt, true},
        {"key variable", env, {{"OPENAI_API_KEY", "sk-env"}}, "sk-env", true},
        {"own variable first",
         env,
         {{"OPENAI_API_KEY", "sk-env"}, {"BRELK_CREDENTIAL_OPENAI", "sk-own"}},
         "sk-own",
         true},
        {"blank variable skipped",
         env,
         {{"OPENAI_API_KEY", "sk-env"}, {"BRELK_CREDENTIAL_OPENAI", " \t"}},
         "sk-env",
         true},
        {"environment without a key", env, {}, std::nullopt, true},
        {"alternate variable", alternate, {{"GIGACHAT_CREDENTIALS", "creds"}}, std::nullopt, false},
        {"preset variable", alternate, {{"GIGACHAT_ACCESS_TOKEN", "tok"}}, "tok", true},
        {"no key at all", local, {}, std::nullopt, false},
    };
    for (const auto& each : cases) {
        auto connections = with({each.connection}, each.variables);
        auto options = providers::resolve_session_model(*connections, choice_of("c", "m"));
        ASSERT_TRUE(options) << each.name;
        EXPECT_EQ(options->model_key, each.key) << each.name;
        EXPECT_EQ(options->key_variable_required, each.variable_named) << each.name;
    }
}

TEST_F(ModelResolutionTest, AGivenKeyIsUsedBeforeTheStoredOne) {
    auto kind = ::brelk::sessions::connections::resolve_preset("openai").value();
    ASSERT_TRUE(keys_->set(slot('a'), "sk-stored"));
    auto c = connection("c", "openai", {}, slot('a'));
    auto given = providers::agent_credentials(*keys_, c, kind, "sk-typed", environment_of({}));
    EXPECT_EQ(given.key, "sk-typed");
    EXPECT_FALSE(given.alternate_variable);
    EXPECT_EQ(providers::agent_credentials(*keys_, c, kind, std::nullopt, environment_of({})).key,
              "sk-stored");
}

TEST(CredentialVariable, UpperCasesAsciiAndReplacesEveryOtherCharacter) {
    EXPECT_EQ(providers::credential_variable("open-ai.v2"), "BRELK_CREDENTIAL_OPEN_AI_V2");
    EXPECT_EQ(providers::credential_variable("Caf\u00e9"), "BRELK_CREDENTIAL_CAF_");
    EXPECT_EQ(providers::credential_variable("a\U0001F600"), "BRELK_CREDENTIAL_A__");
    tov::ProviderKind kind;
    kind.preset = "my-\u00e9";
    EXPECT_EQ(providers::credential_env(kind, environment_of({{"BRELK_CREDENTIAL_MY__", "v"}})),
              std::nullopt);
    kind.key_variable = "MY_KEY";
    EXPECT_EQ(providers::credential_env(kind, environment_of({{"BRELK_CREDENTIAL_MY__", "v"}})),
              "BRELK_CREDENTIAL_MY__");
    EXPECT_EQ(providers::credential_env(kind, environment_of({{"MY_KEY", "v"}})), "MY_KEY");
    EXPECT_EQ(providers::credential_env(kind, environment_of({{"MY_KEY", "\u3000"}})),
              std::nullopt);
}

TEST_F(ModelResolutionTest, ARejectedKeyMarksTheConnectionOnlyForTheAccessVersionItRanWith) {
    auto c = connection("c", "openai", {marked_model("m")});
    c.status = "ok";
    c.access_version = 3;
    auto connections = with({c});
    int notified = 0;
    connections->set_change_callback([&] { ++notified; });

    providers::mark_connection_failed(*connections, "c", 2);  // re-checked since the run started
    EXPECT_EQ(providers::snapshot(*connections).connections[0].status, "ok");
    providers::mark_connection_failed(*connections, "gone", 3);
    EXPECT_EQ(notified, 0);

    providers::mark_connection_failed(*connections, "c", 3);
    auto state = providers::snapshot(*connections);
    EXPECT_EQ(state.connections[0].status, "error");
    EXPECT_EQ(state.revision, 1);
    EXPECT_EQ(notified, 1);
    providers::mark_connection_failed(*connections, "c", 3);  // already marked
    EXPECT_EQ(providers::revision(*connections), 1);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(providers::snapshot(*start(keys_)).connections[0].status, "error");
}

TEST_F(ModelResolutionTest, ChoosingTheDefaultNormalisesAndWritesOnlyAChange) {
    auto connections = with({connection("c", "openai", {marked_model("gpt", {"low"})})});
    int notified = 0;
    std::int64_t seen_revision = -1;
    // The hub's callback reads the state again: it runs after the state lock is released.
    connections->set_change_callback([&notified, &seen_revision, raw = connections.get()] {
        ++notified;
        seen_revision = providers::snapshot(*raw).revision;
    });
    auto chosen = providers::choose_default_model(*connections, choice_of("c", "gpt", "xhigh"));
    EXPECT_EQ(chosen.value(), (tov::ModelChoice{"openai", "gpt", "c", std::nullopt}));
    EXPECT_EQ(providers::revision(*connections), 1);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(seen_revision, 1);
    const auto written = test_support::read_text(providers_file());
    fs::remove(providers_file());

    EXPECT_TRUE(providers::choose_default_model(*connections, choice_of("c", "gpt")));
    EXPECT_EQ(providers::revision(*connections), 1);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(fs::exists(providers_file()));

    EXPECT_EQ(
        providers::choose_default_model(*connections, choice_of("c", "gpt", "low")).value().effort,
        "low");
    EXPECT_EQ(providers::revision(*connections), 2);
    EXPECT_EQ(
        providers::choose_default_model(*connections, choice_of("c", "other")).error().message,
        "This model is no longer available. Select another one.");
    EXPECT_NE(written.find(R"("default":{"provider":"openai","model":"gpt")"), std::string::npos);
}

TEST_F(ModelResolutionTest, CredentialsByNameAndTheProviderKeyEnvironment) {
    auto openai = connection("a", "openai", {}, slot('a'));
    openai.access.name = "Work";
    auto yandex = connection("b", "yandex", {}, slot('b'));
    yandex.access.parameter = "folder-1";
    auto empty = connection("c", "mistral", {}, slot('c'));
    auto later = connection("d", "openai", {}, slot('d'));
    ASSERT_TRUE(keys_->set(slot('a'), "sk-a"));
    ASSERT_TRUE(keys_->set(slot('b'), "yk-b"));
    ASSERT_TRUE(keys_->set(slot('c'), ""));
    ASSERT_TRUE(keys_->set(slot('d'), "sk-d"));
    auto connections = with({openai, yandex, empty, later});
    EXPECT_EQ(providers::credential_for_name(*connections, "OPENAI"), "sk-a");
    EXPECT_EQ(providers::credential_for_name(*connections, "work"), "sk-a");
    EXPECT_EQ(providers::credential_for_name(*connections, "mistral"), std::nullopt);
    EXPECT_EQ(providers::credential_for_name(*connections, "gemini"), std::nullopt);
    EXPECT_EQ(providers::provider_key_environment(*connections),
              (std::map<std::string, std::string>{{"OPENAI_API_KEY", "sk-d"},
                                                  {"YANDEX_API_KEY", "yk-b"},
                                                  {"YANDEX_FOLDER_ID", "folder-1"}}));
}

}  // namespace
}  // namespace brelk::host
