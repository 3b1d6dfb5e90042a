// The provider records as the desktop reads and writes them, and the lookups
// the session tab, the provider settings and the hook editor make on them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "brelk/desktop/prompt_identity.hpp"
#include "brelk/desktop/provider_choices.hpp"
#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/vocabulary.hpp"
#include "parity.hpp"
#include "record_reads.hpp"

namespace brelk::desktop::provider_records_test {
namespace {

using namespace tov;
using testing::expect_parity;
using testing::read_ok;
using testing::reads;

template <class T>
T read_command(std::string_view text) {
    return read_ok<T>(text);
}

template <class T>
T read_event(std::string_view text) {
    return read_ok<T>(text, codec::Rules::desktop_events());
}

ProviderModel model(std::string id, bool marked, std::vector<std::string> efforts = {}) {
    ProviderModel m;
    m.id = std::move(id);
    m.marked = marked;
    m.effort_levels = std::move(efforts);
    return m;
}

ProviderConnection connection(std::string id, std::string name, std::vector<ProviderModel> models) {
    ProviderConnection c;
    c.id = std::move(id);
    c.access.preset = "openai";
    c.access.name = std::move(name);
    c.models = std::move(models);
    return c;
}

TEST(DesktopProviderRecords, GoldensOfWhatTheDesktopWrites) {
    ProviderModel only_id;
    only_id.id = "gpt-5";
    EXPECT_EQ(
        TovWebJsonContext::Write(only_id),
        R"({"id":"gpt-5","marked":false,"manual":false,"missing":false,"context":null,"effortLevels":[],)"
        R"("displayName":null})");
    only_id.display_name = "GPT 5";
    EXPECT_EQ(TovWebJsonContext::Write(only_id).find("label"), std::string::npos);

    ProviderAccess access;
    access.preset = "openrouter";
    EXPECT_EQ(
        TovWebJsonContext::Write(access),
        R"({"preset":"openrouter","name":"","address":null,"parameter":null,"allowHttp":false,)"
        R"("useEnvironment":false})");

    EXPECT_EQ(TovWebJsonContext::Write(ModelChoice{"Work", "gpt-5"}),
              R"({"provider":"Work","model":"gpt-5","connection":null,"effort":null})");
}

TEST(DesktopProviderRecords, EmptyObjectsTakeTheDesktopDefaults) {
    for (const auto& state : {read_command<ProviderState>("{}"), read_event<ProviderState>("{}")}) {
        EXPECT_EQ(state.revision, 0);
        EXPECT_EQ(state.context_cap, 400000);
        EXPECT_TRUE(state.connections.empty());
        EXPECT_FALSE(state.default_choice);
        EXPECT_FALSE(state.plain_key_storage);
    }
    // An explicit null is no cap at all.
    EXPECT_EQ(read_command<ProviderState>(R"({"contextCap":null})").context_cap, std::nullopt);
    EXPECT_EQ(read_event<ProviderState>(R"({"ContextCap":null})").context_cap, std::nullopt);
    EXPECT_EQ(read_command<ProviderState>(R"({"CONTEXTCAP":"1000"})").context_cap, 1000);

    const auto kind = read_command<ProviderKind>("{}");
    EXPECT_TRUE(kind.lists_models);
    EXPECT_EQ(kind.preset, "");
    EXPECT_FALSE(kind.parameter_is_address);
    EXPECT_FALSE(kind.address);
    EXPECT_FALSE(read_command<ProviderKind>(R"({"preset":"x","listsModels":false})").lists_models);

    const auto c = read_command<ProviderConnection>(R"({"id":"c1","access":{"preset":"openai"}})");
    EXPECT_EQ(c.id, "c1");
    EXPECT_EQ(c.access.preset, "openai");
    EXPECT_EQ(c.access.name, "");
    EXPECT_FALSE(c.access.allow_http);
    EXPECT_FALSE(c.access.use_environment);
    EXPECT_TRUE(c.models.empty());
    EXPECT_EQ(c.status, "unverified");
    EXPECT_FALSE(c.quota);
    EXPECT_FALSE(c.listed_count);
    EXPECT_FALSE(c.key_slot);
    EXPECT_EQ(c.access_version, 0);

    const auto m = read_command<ProviderModel>(R"({"id":"m","label":"ignored"})");
    EXPECT_FALSE(m.marked || m.manual || m.missing);
    EXPECT_FALSE(m.context);
    EXPECT_TRUE(m.effort_levels.empty());
    EXPECT_FALSE(m.display_name);
    EXPECT_EQ(m.label(), "m");

    const auto quota =
        read_command<ProviderQuota>(R"({"requests":{"used":"3","limit":4294967296}})");
    ASSERT_TRUE(quota.requests);
    EXPECT_EQ(*quota.requests, (QuotaLimit{3, 4294967296}));
    EXPECT_FALSE(quota.tokens);
    EXPECT_EQ(read_command<QuotaLimit>("{}"), (QuotaLimit{0, 0}));

    const auto choice = read_command<ModelChoice>(R"({"Provider":"p","MODEL":"m"})");
    EXPECT_EQ(choice, (ModelChoice{"p", "m", std::nullopt, std::nullopt}));
    EXPECT_EQ(read_command<ProviderConnection>(R"({"accessVersion":2147483648})").access_version,
              2147483648);
}

TEST(DesktopProviderRecords, NullForAFlagOrNumberAndOversizedIntegersFailTheWholeRead) {
    struct Bad {
        bool (*reads)(std::string_view);
        std::string_view text;
    };
    const std::vector<Bad> bad = {
        {&reads<ProviderModel>, R"({"id":"m","marked":null})"},
        {&reads<ProviderState>, R"({"plainKeyStorage":null})"},
        {&reads<ProviderState>, R"({"revision":null})"},
        {&reads<ProviderAccess>, R"({"allowHttp":null})"},
        {&reads<ProviderKind>, R"({"listsModels":null})"},
        {&reads<QuotaLimit>, R"({"used":null})"},
        {&reads<ProviderState>, R"({"contextCap":2147483648})"},
        {&reads<ProviderModel>, R"({"context":2147483648})"},
    };
    for (const auto& b : bad) EXPECT_FALSE(b.reads(b.text)) << b.text;
    const auto message = TovWebJsonContext::Read<ProviderState>(
        R"({"connections":[{"id":"c","models":[{"marked":null}]}]})");
    ASSERT_FALSE(message);
    EXPECT_NE(message.error().message.find("$.connections[0].models[0].marked"), std::string::npos)
        << message.error().message;
    // A whole event-stream line fails with it.
    EXPECT_FALSE(TovJsonContext::ReadProjectView(R"({"providers":{"contextCap":2147483648}})"));
}

TEST(DesktopProviderRecords, FindIsExactAndTakesTheFirst) {
    ProviderState state;
    state.connections = {connection("c1", "Work", {}), connection("C2", "Home", {}),
                         connection("c1", "Second", {})};
    ASSERT_NE(state.find("c1"), nullptr);
    EXPECT_EQ(state.find("c1")->access.name, "Work");
    EXPECT_EQ(state.find("C2")->access.name, "Home");
    EXPECT_EQ(state.find("c2"), nullptr);
    EXPECT_EQ(state.find(" c1"), nullptr);
    EXPECT_EQ(state.find(std::nullopt), nullptr);
    EXPECT_EQ(state.find(""), nullptr);
}

TEST(DesktopProviderRecords, AnOfferIsTheFirstMarkedModelOfTheNamedConnection) {
    ProviderState state;
    state.connections = {
        connection("c1", "Work",
                   {model("gpt-5", false), model("o3", true), model("o3", true, {"high"})}),
        connection("c2", "Home", {model("gpt-5", true)}),
    };
    struct Case {
        std::optional<ModelChoice> choice;
        std::optional<std::pair<std::string, std::size_t>> offer;  // connection id, model index
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {ModelChoice{"Work", "gpt-5"}, std::nullopt},        // no connection id
        {ModelChoice{"Work", "gpt-5", "c1"}, std::nullopt},  // there but not marked
        {ModelChoice{"Other", "gpt-5", "c2", "max"},
         std::pair{"c2", 0}},                                   // provider and effort play no part
        {ModelChoice{"Work", "o3", "c1"}, std::pair{"c1", 1}},  // the first of two
        {ModelChoice{"Work", "O3", "c1"}, std::nullopt},
        {ModelChoice{"Work", "o3", "C1"}, std::nullopt},
        {ModelChoice{"Work", "o3", "c9"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto offer = state.find_offer(c.choice);
        EXPECT_EQ(offer.has_value(), c.offer.has_value())
            << (c.choice ? c.choice->model : "<none>");
        EXPECT_EQ(state.offers(c.choice), c.offer.has_value());
        if (!offer || !c.offer) continue;
        EXPECT_EQ(offer->connection, state.find(c.offer->first));
        EXPECT_EQ(offer->model, &offer->connection->models[c.offer->second]);
    }
    // Marking the model makes it an offer.
    state.connections[0].models[0].marked = true;
    EXPECT_TRUE(state.offers(ModelChoice{"Work", "gpt-5", "c1"}));
}

TEST(DesktopProviderRecords, TheDesktopsChoiceNamesTheConnectionAsTheUserCalledIt) {
    const auto c = connection("c1", "Work", {});
    EXPECT_EQ(ProviderChoices::Choice(c, "m"), (ModelChoice{"Work", "m", "c1", std::nullopt}));
    // The host's own choice names the preset.
    EXPECT_EQ(ProviderConnection::choice(c, "m"), (ModelChoice{"openai", "m", "c1", std::nullopt}));
    // Neither checks the model.
    EXPECT_EQ(ProviderChoices::Choice(c, "").model, "");
}

TEST(DesktopProviderRecords, EffortAndLabel) {
    const auto high = model("m", true, {"low", "high"});
    EXPECT_EQ(high.resolve_effort("high"), "high");
    EXPECT_EQ(high.resolve_effort("High"), std::nullopt);
    EXPECT_EQ(high.resolve_effort(" high"), std::nullopt);
    EXPECT_EQ(high.resolve_effort(std::nullopt), std::nullopt);
    for (const char* effort : {"low", "high", "", "medium"})
        EXPECT_EQ(model("m", true).resolve_effort(effort), std::nullopt);

    auto labelled = model("gpt-5", true);
    EXPECT_EQ(labelled.label(), "gpt-5");
    labelled.display_name = "";
    EXPECT_EQ(labelled.label(), "");
    labelled.display_name = "GPT-5";
    EXPECT_EQ(labelled.label(), "GPT-5");
}

TEST(DesktopProviderRecords, PromptIdentityIsTheHostsKey) {
    struct Case {
        std::optional<std::string_view> agent;
        std::optional<std::string_view> key;
        std::string_view digest;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt,
         "e7ac0786668e0ff0f02b62bd04f45ff636fd82db63b1104601c975dc005f3a67"},
        {"", "", "e7ac0786668e0ff0f02b62bd04f45ff636fd82db63b1104601c975dc005f3a67"},
        {"agent-1", "k1", "1568cac3063f012789c7ded850d454918cb2e4df63bff2113c9e903326dac0d7"},
        {"k1", "agent-1", "a16261f663da09df21cb857e104cedb22d870263fb2a2b65b24cdad8f85b0745"},
        {"a", std::nullopt, "bfc622d4a6d410f26be3d72dd4f04e47bf434f76c655134adb76fef3a083c3a8"},
        {"\u0441\u0435\u0441\u0441\u0438\u044f", "\u043a\u043b\u044e\u0447\U0001F600",
         "5158ae5ba05baf63d776bdeedbc0c78e7bd6f35d8e289d46025b15dfd75a1d4f"},
    };
    const std::regex hex("[0-9a-f]{64}");
    for (const auto& c : cases) {
        const std::string identity = PromptIdentity::ForKey(c.agent, c.key);
        EXPECT_EQ(identity, c.digest);
        EXPECT_TRUE(std::regex_match(identity, hex));
        EXPECT_EQ(identity, local::sha256_key(c.agent.value_or(""), c.key.value_or("")));
    }
}

// What the other parity samples leave out: a model of no context or display
// name beside one with both, a quota of tokens alone, a catalogue entry that
// lists no models.
TEST(DesktopProviderRecords, Parity) {
    auto work = connection("c1", "Work \"quoted\"",
                           {model("gpt-5", true, {"low", "high"}), model("local", false)});
    work.models[0].context = 272000;
    work.models[0].display_name = "";
    work.models[1].manual = true;
    work.access_version = 4294967296;
    expect_parity(work);
    expect_parity(ProviderQuota{std::nullopt, QuotaLimit{-1, 0}});

    ProviderKind kind;
    kind.preset = "azure";
    kind.kind = "keyparam";
    kind.address = "https://x.test";
    kind.parameter_is_address = true;
    kind.alternate_parameter_variable = "AZURE_ALT";
    kind.parameter_default = "eastus";
    kind.parameter_label = "Region";
    kind.parameter_variable = "AZURE_REGION";
    kind.default_model = "gpt-5";
    kind.key_variable = "AZURE_KEY";
    kind.found = "Key in the environment";
    kind.alternate_key_variable = "AZURE_KEY2";
    kind.environment_key = "AZURE_KEY";
    kind.lists_models = true;
    expect_parity(kind);
    kind.lists_models = false;
    expect_parity(kind);
}

}  // namespace
}  // namespace brelk::desktop::provider_records_test
