#include "verbs/provider_verbs.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "brelk/test_support/build_allowance.hpp"
#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "connections_test_support.hpp"

namespace brelk::host {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fake_agent = test_support::fake_agent;
using testing::environment_of;

class ProviderVerbs : public testing::ConnectionsFixture {
  protected:
    // The fake agent answers every run of these verbs as `runs_script` says.
    verbs::ProviderRuns runs() {
        verbs::ProviderRuns runs;
        runs.launch.program = BRELK_FAKE_AGENT;
        // The script is written once per verb: concurrent probes only read it.
        const Json script = {{"log", log_file().string()}, {"runs", runs_script}};
        auto environment = fake_agent::environment(agent_tmp_.path() / "script.json", script,
                                                   {"PATH=/usr/bin:/bin"});
        runs.child_environment = [environment] { return environment; };
        // Short enough for the tests of a child past its deadline; the fake agent starts slower
        // in sanitized builds.
        runs.listing_deadline = test_support::time_limit(1500ms);
        runs.probe_deadline = test_support::time_limit(1500ms);
        return runs;
    }
    std::filesystem::path log_file() const { return agent_tmp_.path() / "agent-log.jsonl"; }

    Result<tov::CommandReply> run(providers::Connections& connections, tov::TovCommand command) {
        return io_.run(verbs::handle_provider_command(connections, runs(), std::move(command)));
    }

    static tov::TovCommand access_command(std::string action, std::string preset,
                                          std::optional<std::string> secret = {}) {
        tov::TovCommand command;
        command.action = std::move(action);
        tov::ProviderAccess access;
        access.preset = std::move(preset);
        command.access = access;
        if (secret) command.secret = tov::SecretText(*secret);
        return command;
    }
    static tov::TovCommand model_command(std::string action, const std::string& connection,
                                         std::string model) {
        tov::TovCommand command;
        command.action = std::move(action);
        command.connection = connection;
        command.text = std::move(model);
        return command;
    }
    void list_as(Json listing, int code = 0, int delay_ms = 0) {
        runs_script["models"] = {{"stdout", listing.dump()}, {"exitCode", code}};
        if (delay_ms > 0) runs_script["models"]["delayMs"] = delay_ms;
    }

    Json runs_script = Json::object();
    test_support::TempDir agent_tmp_{"provider-verbs"};
    test_support::IoThread io_;
};

TEST_F(ProviderVerbs, SaveNeedsAKeyUnlessTheEnvironmentHoldsOne) {
    auto connections = start();
    const auto refused = run(*connections, access_command("provider-save", "openai"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Enter a key.");

    auto with_env = start(nullptr, environment_of({{"OPENAI_API_KEY", "sk-env"}}));
    auto command = access_command("provider-save", "openai");
    command.access->use_environment = true;
    const auto saved = run(*with_env, command);
    ASSERT_TRUE(saved) << saved.error().message;
    const auto state = providers::snapshot(*with_env);
    ASSERT_EQ(state.connections.size(), 1u);
    EXPECT_EQ(state.connections[0].id, saved->id);
    EXPECT_FALSE(state.connections[0].key_slot.has_value());
    EXPECT_EQ(state.connections[0].status, "unverified");
    EXPECT_TRUE(stored_keys().empty());
}

TEST_F(ProviderVerbs, OnePresetConnectionButAnyNumberOfCustomOnes) {
    auto connections = start();
    ASSERT_TRUE(run(*connections, access_command("provider-save", "openai", "sk-1")));
    const auto again = run(*connections, access_command("provider-save", "openai", "sk-2"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "This provider is already connected.");
    for (int i = 0; i < 2; ++i) {
        auto custom = access_command("provider-save", "custom");
        custom.access->address = " http://localhost:8080/v1 ";
        ASSERT_TRUE(run(*connections, custom));
    }
    const auto state = providers::snapshot(*connections);
    ASSERT_EQ(state.connections.size(), 3u);
    EXPECT_EQ(state.connections[1].access.name, "localhost:8080");
    EXPECT_EQ(state.connections[1].access.address, "http://localhost:8080/v1");
    EXPECT_EQ(stored_keys().size(), 1u);
}

TEST_F(ProviderVerbs, CheckStoresTheKeyOnlyInTheStoreAndTheChildOnlyInItsVariable) {
    auto connections = start();
    list_as(
        {{"status", "ok"}, {"models", {"gpt-x", "gpt-y"}}, {"effortLevels", {{"gpt-x", {"low"}}}}});
    const auto checked =
        run(*connections, access_command("provider-check", "openai", "sk-secret-1"));
    ASSERT_TRUE(checked) << checked.error().message;
    const auto state = providers::snapshot(*connections);
    ASSERT_EQ(state.connections.size(), 1u);
    const auto& saved = state.connections[0];
    EXPECT_EQ(saved.status, "ok");
    EXPECT_EQ(saved.listed_count, 2);
    EXPECT_EQ(saved.access_version, 1);
    ASSERT_EQ(saved.models.size(), 2u);
    EXPECT_EQ(saved.models[0].effort_levels, std::vector<std::string>{"low"});
    ASSERT_TRUE(saved.key_slot.has_value());
    EXPECT_EQ(stored_keys().at(*saved.key_slot), "sk-secret-1");
    const auto log = fake_agent::read_log(log_file());
    EXPECT_EQ(log.start["argv"],
              (Json{"models", "--provider", "openai", "--api-key-env", "BRELK_TOV_MODEL_KEY"}));
    EXPECT_EQ(log.start["env"]["BRELK_TOV_MODEL_KEY"], "sk-secret-1");
    EXPECT_EQ(std::string(log.start["argv"].dump()).find("sk-secret-1"), std::string::npos);
}

TEST_F(ProviderVerbs, AFailedListingStoresNothing) {
    auto connections = start();
    list_as({{"status", "no-list"}, {"models", {"a"}}});
    const auto checked = run(*connections, access_command("provider-check", "openai", "sk-1"));
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->outcome, "no-list");
    EXPECT_EQ(checked->error, "The provider does not supply a model list.");
    EXPECT_FALSE(checked->id.has_value());
    const auto state = providers::snapshot(*connections);
    EXPECT_TRUE(state.connections.empty());
    EXPECT_EQ(state.revision, 0);
    EXPECT_TRUE(stored_keys().empty());
}

TEST_F(ProviderVerbs, RefreshWithARejectedKeyMarksTheConnection) {
    auto connections = start();
    list_as({{"status", "ok"}, {"models", {"a"}}});
    const auto checked = run(*connections, access_command("provider-check", "openai", "sk-1"));
    ASSERT_TRUE(checked);
    list_as({{"status", "key-rejected"}}, 1);
    tov::TovCommand refresh;
    refresh.action = "provider-refresh";
    refresh.connection = checked->id;
    const auto refreshed = run(*connections, refresh);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ(refreshed->outcome, "key-rejected");
    EXPECT_EQ(refreshed->error, "The provider rejected the key or sign-in.");
    EXPECT_EQ(providers::snapshot(*connections).connections.at(0).status, "error");
    // The refresh listed with the stored key.
    EXPECT_EQ(fake_agent::read_log(log_file()).start["env"]["BRELK_TOV_MODEL_KEY"], "sk-1");
}

TEST_F(ProviderVerbs, RecheckKeepsHandAddedAndMarkedModelsOnly) {
    auto connections = start();
    list_as({{"status", "ok"}, {"models", {"a", "b", "c"}}});
    const auto checked = run(*connections, access_command("provider-check", "openai", "sk-1"));
    ASSERT_TRUE(checked);
    const std::string id = *checked->id;
    ASSERT_TRUE(run(*connections, model_command("provider-add-model", id, " hand ")));
    auto mark = model_command("provider-mark", id, "b");
    mark.marked = true;
    ASSERT_TRUE(run(*connections, mark));

    list_as({{"status", "ok"}, {"models", {"a", "a", "d"}}, {"contexts", {{"d", 4096}}}});
    auto recheck = access_command("provider-check", "openai");
    recheck.connection = id;
    const auto rechecked = run(*connections, recheck);
    ASSERT_TRUE(rechecked) << rechecked.error().message;
    const auto saved = providers::snapshot(*connections).connections.at(0);
    std::vector<std::string> ids;
    for (const auto& model : saved.models) ids.push_back(model.id);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "a");
    EXPECT_EQ(ids[1], "d");
    EXPECT_EQ(saved.models[1].context, 4096);
    EXPECT_EQ(saved.listed_count, 3);
    for (const auto& model : saved.models) {
        if (model.id == "hand") {
            EXPECT_FALSE(model.missing);
        }
        if (model.id == "b") {
            EXPECT_TRUE(model.missing);
        }
        EXPECT_NE(model.id, "c");
    }
}

// A listing takes a while; models added and chosen meanwhile are the user's latest word and stay.
TEST_F(ProviderVerbs, AModelAddedAndMadeTheDefaultWhileAListingRunsStays) {
    auto connections = start();
    list_as({{"status", "ok"}, {"models", {"a"}}});
    const auto checked = run(*connections, access_command("provider-check", "openai", "sk-1"));
    ASSERT_TRUE(checked);
    const std::string id = *checked->id;
    std::filesystem::remove(log_file());

    list_as({{"status", "ok"}, {"models", {"a", "b"}}}, 0, 700);
    tov::TovCommand refresh;
    refresh.action = "provider-refresh";
    refresh.connection = id;
    auto refreshing = std::async(std::launch::async, [&] { return run(*connections, refresh); });
    const auto deadline = std::chrono::steady_clock::now() + test_support::time_limit(10s);
    while (!std::filesystem::exists(log_file()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(log_file())) << "the listing never started";
    ASSERT_TRUE(run(*connections, model_command("provider-add-model", id, "hand")));
    ASSERT_TRUE(run(*connections, model_command("provider-default", id, "hand")));

    const auto refreshed = refreshing.get();
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    const auto saved = providers::snapshot(*connections).connections.at(0);
    std::vector<std::string> ids;
    for (const auto& model : saved.models) ids.push_back(model.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "hand"}));
    EXPECT_EQ(saved.listed_count, 2);
    ASSERT_TRUE(providers::default_connection(*connections));
    EXPECT_EQ(providers::default_connection(*connections)->model, "hand");
}

TEST_F(ProviderVerbs, ContextVerbsRefuseZero) {
    auto connections = start();
    list_as({{"status", "ok"}, {"models", {"a"}}});
    const auto checked = run(*connections, access_command("provider-check", "openai", "sk-1"));
    ASSERT_TRUE(checked);
    ASSERT_TRUE(run(*connections, model_command("provider-add-model", *checked->id, "a")));
    auto context = model_command("provider-context", *checked->id, "a");
    context.context = 0;
    const auto refused = run(*connections, context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "This action is unavailable for the selected model.");
    tov::TovCommand cap;
    cap.action = "provider-context-cap";
    cap.context = 0;
    const auto cap_refused = run(*connections, cap);
    ASSERT_FALSE(cap_refused);
    EXPECT_EQ(cap_refused.error().message,
              "Enter a positive number of tokens, or leave the field empty for no limit.");
    cap.context.reset();
    ASSERT_TRUE(run(*connections, cap));
    EXPECT_FALSE(providers::snapshot(*connections).context_cap.has_value());
}

TEST_F(ProviderVerbs, UnmarkingTheDefaultMovesIt) {
    auto connections = start();
    list_as({{"status", "ok"}, {"models", {"a", "b"}}});
    const auto checked = run(*connections, access_command("provider-check", "openai", "sk-1"));
    ASSERT_TRUE(checked);
    const std::string id = *checked->id;
    for (const char* model : {"a", "b"})
        ASSERT_TRUE(run(*connections, model_command("provider-add-model", id, model)));
    ASSERT_TRUE(run(*connections, model_command("provider-default", id, "b")));
    EXPECT_EQ(providers::default_connection(*connections)->model, "b");
    auto unmark = model_command("provider-mark", id, "b");
    unmark.marked = false;
    ASSERT_TRUE(run(*connections, unmark));
    EXPECT_EQ(providers::default_connection(*connections)->model, "a");
    const auto model_error = run(*connections, model_command("provider-default", id, "b"));
    ASSERT_FALSE(model_error);
    const auto no_model = run(*connections, model_command("provider-mark", id, "  "));
    ASSERT_FALSE(no_model);
    EXPECT_EQ(no_model.error().message, "Enter a model name.");
}

TEST_F(ProviderVerbs, AListingPastItsDeadlineIsUnreachableAndItsChildIsGone) {
    auto connections = start();
    list_as({{"status", "ok"}, {"models", {"a"}}}, 0, 30000);
    const auto checked = run(*connections, access_command("provider-check", "openai", "sk-slow"));
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->outcome, "unreachable");
    EXPECT_EQ(checked->error, "The server is not responding.");
    const auto log = fake_agent::read_log(log_file());
    ASSERT_TRUE(log.start.contains("pid"));
    EXPECT_EQ(::kill(log.start["pid"].get<int>(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(log.start["argv"].dump().find("sk-slow"), std::string::npos);
    EXPECT_TRUE(providers::snapshot(*connections).connections.empty());
}

TEST_F(ProviderVerbs, DropRemovesTheConnectionAndItsKey) {
    auto connections = start();
    ASSERT_TRUE(run(*connections, access_command("provider-save", "openai", "sk-1")));
    const auto id = providers::snapshot(*connections).connections.at(0).id;
    EXPECT_EQ(stored_keys().size(), 1u);
    tov::TovCommand drop;
    drop.action = "provider-drop";
    drop.connection = id;
    drop.access_version = 99;
    const auto stale = run(*connections, drop);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "The connection has changed. Open it again.");
    drop.access_version.reset();
    ASSERT_TRUE(run(*connections, drop));
    EXPECT_TRUE(providers::snapshot(*connections).connections.empty());
    EXPECT_TRUE(stored_keys().empty());
    const auto gone = run(*connections, drop);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "The connection was removed.");
    tov::TovCommand unknown;
    unknown.action = "provider-frobnicate";
    EXPECT_EQ(run(*connections, unknown).error().message, "Select a connection.");
}

TEST_F(ProviderVerbs, CatalogShowsKeysAndParametersOfTheEnvironment) {
    auto connections = start(nullptr, environment_of({{"OPENAI_API_KEY", "sk"},
                                                      {"BRELK_CREDENTIAL_GROQ", "a"},
                                                      {"GROQ_API_KEY", "b"},
                                                      {"MISTRAL_API_KEY", "   "},
                                                      {"YANDEX_FOLDER_ID", "  "}}));
    tov::TovCommand command;
    command.action = "provider-catalog";
    const auto reply = run(*connections, command);
    ASSERT_TRUE(reply && reply->catalog);
    std::map<std::string, tov::ProviderKind> by_preset;
    for (const auto& entry : *reply->catalog) by_preset[entry.preset] = entry;
    EXPECT_EQ(by_preset["openai"].environment_key, "OPENAI_API_KEY");
    EXPECT_EQ(by_preset["openai"].found, "key in environment variable OPENAI_API_KEY");
    EXPECT_EQ(by_preset["groq"].environment_key, "BRELK_CREDENTIAL_GROQ");
    EXPECT_FALSE(by_preset["mistral"].found.has_value());
    EXPECT_EQ(by_preset["yandex"].parameter_default, "  ");
    EXPECT_EQ(reply->catalog->back().preset, "custom");
}

TEST_F(ProviderVerbs, DiscoverReturnsEveryLocalAndSignInEntry) {
    auto connections = start();
    runs_script["login"] = {{"stdout", "true\n"}};
    list_as({{"status", "ok"}});
    tov::TovCommand command;
    command.action = "provider-discover";
    const auto reply = run(*connections, command);
    ASSERT_TRUE(reply && reply->catalog);
    std::vector<std::string> presets;
    for (const auto& entry : *reply->catalog) {
        presets.push_back(entry.preset);
        if (entry.preset == "codex") {
            EXPECT_EQ(entry.found, "Already signed in to ChatGPT in brelk-code");
        }
        if (entry.preset == "ollama") {
            EXPECT_EQ(entry.found, "server responding at 127.0.0.1:11434");
        }
    }
    EXPECT_EQ(presets,
              (std::vector<std::string>{"ollama", "codex", "lmstudio", "vllm", "llamacpp"}));
}

TEST_F(ProviderVerbs, AProbeThatDoesNotAnswerFindsNothing) {
    auto connections = start();
    runs_script["login"] = {{"stdout", "true"}, {"delayMs", 30000}};
    list_as({{"status", "ok"}}, 0, 30000);
    tov::TovCommand command;
    command.action = "provider-discover";
    const auto started = std::chrono::steady_clock::now();
    const auto reply = run(*connections, command);
    EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::time_limit(10s));
    ASSERT_TRUE(reply && reply->catalog);
    EXPECT_EQ(reply->catalog->size(), 5u);
    for (const auto& entry : *reply->catalog) EXPECT_FALSE(entry.found.has_value()) << entry.preset;
}

TEST_F(ProviderVerbs, SignInListsAndSavesAndDropSignsOut) {
    auto connections = start();
    const auto keyed = run(*connections, access_command("provider-login", "openai", "sk-1"));
    ASSERT_FALSE(keyed);
    EXPECT_EQ(keyed.error().message, "This connection does not support sign-in.");
    const auto with_key = run(*connections, access_command("provider-login", "codex", "sk-1"));
    ASSERT_FALSE(with_key);
    EXPECT_EQ(with_key.error().message, "This connection type does not need a key.");

    runs_script["login"] = {{"exitCode", 1}};
    const auto refused = run(*connections, access_command("provider-login", "codex"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The ChatGPT sign-in operation did not complete.");
    EXPECT_TRUE(providers::snapshot(*connections).connections.empty());

    runs_script["login"] = {{"exitCode", 0}};
    list_as({{"status", "ok"}, {"models", {"gpt-6.2-sol", "other"}}});
    const auto signed_in = run(*connections, access_command("provider-login", "codex"));
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    const auto saved = providers::snapshot(*connections).connections.at(0);
    EXPECT_EQ(saved.access.name, "codex");
    EXPECT_FALSE(saved.key_slot.has_value());
    ASSERT_EQ(saved.models.size(), 2u);
    EXPECT_TRUE(saved.models[0].marked);  // the preset's default model
    EXPECT_FALSE(saved.models[1].marked);
    EXPECT_EQ(providers::default_connection(*connections)->model, "gpt-6.2-sol");

    runs_script["logout"] = {{"exitCode", 2}};
    tov::TovCommand drop;
    drop.action = "provider-drop";
    drop.connection = saved.id;
    ASSERT_FALSE(run(*connections, drop));
    EXPECT_EQ(providers::snapshot(*connections).connections.size(), 1u);
    runs_script["logout"] = {{"exitCode", 0}};
    ASSERT_TRUE(run(*connections, drop));
    EXPECT_EQ(fake_agent::read_log(log_file()).start["argv"], (Json{"logout"}));
    EXPECT_TRUE(providers::snapshot(*connections).connections.empty());
    EXPECT_FALSE(providers::default_connection(*connections).has_value());
}

TEST_F(ProviderVerbs, AccessChecksComeInOrder) {
    auto connections = start();
    auto bad_address = access_command("provider-save", "custom");
    bad_address.access->address = "ftp://example.com";
    EXPECT_EQ(run(*connections, bad_address).error().message,
              "Enter an API address without credentials, query parameters or a fragment.");
    auto missing_parameter = access_command("provider-save", "yandex", "k");
    missing_parameter.access->parameter = "   ";
    const auto refused = run(*connections, missing_parameter);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("field"), std::string::npos);
    EXPECT_EQ(
        run(*connections, access_command("provider-save", "openai", "two\nlines")).error().message,
        "Enter the key on a single line.");
    EXPECT_EQ(run(*connections, access_command("provider-save", "no-such")).error().message.empty(),
              false);
    tov::TovCommand no_access;
    no_access.action = "provider-check";
    EXPECT_EQ(run(*connections, no_access).error().message,
              "Provider access configuration is required.");
    EXPECT_TRUE(providers::snapshot(*connections).connections.empty());
}

}  // namespace
}  // namespace brelk::host
