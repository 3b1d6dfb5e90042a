/*
 * Covers the stored provider state from its JSON text to the lookup of a chosen model. The first
 * tests fix the written form and what the reader fills in, accepts or refuses; LoadFile repeats
 * this through a real file and adds the missing and unreadable cases. The last test builds model
 * choices from a connection and resolves them back to a connection and a model. full_connection
 * supplies the shared sample, whose two models differ in being marked, which the lookup depends
 * on.
 */
#include "brelk/tov_contracts/provider_records.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"
#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::read_error;
using testing::read_ok;
using testing::written;

// Returns a fresh value on each call, so a test can change its copy, such as the id, without
// touching the others. The model gpt is marked and lists the efforts low and high; old is unmarked
// and lists none.
ProviderConnection full_connection() {
    return ProviderConnection{
        .id = "c1",
        .access = {"openai", "Work", "https://api.example", "org", true, true},
        .models = {ProviderModel{"gpt", true, false, false, 128000, {"low", "high"}, "GPT"},
                   ProviderModel{"old", false, true, true, std::nullopt, {}, std::nullopt}},
        .quota = ProviderQuota{QuotaLimit{3, 100}, std::nullopt},
        .listed_count = 42,
        .status = "ok",
        .key_slot = "provider:c1",
        .access_version = 7,
    };
}

TEST(ProviderRecords, FullStateWrittenForm) {
    // Between them the two models and the two quota parts show a filled and a null form of
    // context, displayName and quota.
    const ProviderState state{
        9, 200000, {full_connection()}, ModelChoice{"openai", "gpt", "c1", std::nullopt}, true};
    EXPECT_EQ(
        written(state),
        R"({"revision":9,"contextCap":200000,"connections":[{"id":"c1","access":{"preset":"openai","name":"Work",)"
        R"("address":"https://api.example","parameter":"org","allowHttp":true,"useEnvironment":true},"models":[)"
        R"({"id":"gpt","marked":true,"manual":false,"missing":false,"context":128000,"effortLevels":["low","high"],)"
        R"("displayName":"GPT"},{"id":"old","marked":false,"manual":true,"missing":true,"context":null,)"
        R"("effortLevels":[],"displayName":null}],"quota":{"requests":{"used":3,"limit":100},"tokens":null},)"
        R"("listedCount":42,"status":"ok","keySlot":"provider:c1","accessVersion":7}],)"
        R"("default":{"provider":"openai","model":"gpt","connection":"c1","effort":null},"plainKeyStorage":true})");
    expect_round_trip(state);
    expect_round_trip(ProviderState{});
}

TEST(ProviderRecords, ProvidersFileCases) {
    const auto empty = read_ok<ProviderState>("{}");
    EXPECT_EQ(empty, ProviderState{});
    EXPECT_EQ(empty.context_cap, 400000);
    EXPECT_EQ(
        written(empty),
        R"({"revision":0,"contextCap":400000,"connections":[],"default":null,"plainKeyStorage":false})");

    // A missing contextCap gives 400000, but an explicit null means no cap and must survive
    // writing. Treating null like a missing key would bring the cap back on the next load.
    EXPECT_EQ(read_ok<ProviderState>(R"({"contextCap":null})").context_cap, std::nullopt);
    EXPECT_EQ(
        written(read_ok<ProviderState>(R"({"contextCap":null})")),
        R"({"revision":0,"contextCap":null,"connections":[],"default":null,"plainKeyStorage":false})");
    // A key is also accepted with a capital first letter, though it is written with a small one.
    EXPECT_TRUE(read_ok<ProviderState>(R"({"PlainKeyStorage":true})").plain_key_storage);

    const auto bare = read_ok<ProviderState>(R"({"connections":[{"id":"c","access":{}}]})");
    ASSERT_EQ(bare.connections.size(), 1u);
    EXPECT_EQ(bare.connections[0].status, "unverified");
    EXPECT_EQ(bare.connections[0].access, ProviderAccess{});
    // The reader keeps a status it does not know as it stands, so code using the status must cope
    // with other words.
    EXPECT_EQ(
        read_ok<ProviderState>(R"({"connections":[{"id":"c","access":{},"status":"whatever"}]})")
            .connections[0]
            .status,
        "whatever");

    // A missing key is only known once its object closes: column 29 is the brace that ends the
    // connection, not the end of the text.
    EXPECT_EQ(read_error<ProviderState>(R"({"connections":[{"access":{}}]})"),
              "missing field `id` at line 1 column 29");
    EXPECT_EQ(read_error<ProviderState>(R"({"connections":[{"id":"c"}]})"),
              "missing field `access` at line 1 column 26");

    const auto model = read_ok<ProviderModel>(R"({"id":"m"})");
    EXPECT_EQ(model, ProviderModel{.id = "m"});
    EXPECT_FALSE(model.marked || model.manual || model.missing);
    EXPECT_EQ(model.context, std::nullopt);
    EXPECT_TRUE(model.effort_levels.empty());

    const auto quota = read_ok<ProviderQuota>(R"({"requests":{"used":1,"limit":2}})");
    EXPECT_EQ(quota, (ProviderQuota{QuotaLimit{1, 2}, std::nullopt}));
    EXPECT_EQ(read_error<ProviderQuota>(R"({"tokens":{"used":1}})"),
              "missing field `limit` at line 1 column 20");
    // Both spellings fill the same field, so this counts as a duplicate. It is reported at column
    // 24, the end of the second key, before its value is read.
    EXPECT_EQ(read_error<ProviderState>(R"({"revision":1,"Revision":2})"),
              "duplicate field `revision` at line 1 column 24");
}

TEST(ProviderRecords, LoadFile) {
    test_support::TempDir tmp("brelk-providers");
    const auto file = tmp / "providers.json";

    // No file yet is a normal start and gives the default state instead of an error.
    const auto missing = ProviderState::load_file(file);
    ASSERT_TRUE(missing.has_value()) << missing.error().message;
    EXPECT_EQ(*missing, ProviderState{});

    test_support::write_text(file, R"({"revision":3,"contextCap":null})"
                                   "\n");
    const auto read = ProviderState::load_file(file);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->revision, 3);
    EXPECT_EQ(read->context_cap, std::nullopt);

    // The parser's message and position pass through load_file unchanged, with the kind Parse.
    test_support::write_text(file, R"({"connections":[{"access":{}}]})");
    const auto damaged = ProviderState::load_file(file);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().kind, ErrorKind::Parse);
    EXPECT_EQ(damaged.error().message, "missing field `id` at line 1 column 29");

    // A complete object is not enough: the text must end after it, apart from whitespace. The
    // object takes 14 columns and the space one, so the x is at 16.
    test_support::write_text(file, "{\"revision\":1} x");
    EXPECT_EQ(ProviderState::load_file(file).error().message,
              "trailing characters at line 1 column 16");

    // A directory under the same name exists but cannot be read as a file. This must give an Io
    // error, since falling back to the default state is meant for a missing path only.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    const auto unreadable = ProviderState::load_file(file);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().kind, ErrorKind::Io);
}

TEST(ProviderRecords, ChoiceHelpers) {
    const ProviderConnection c = full_connection();
    const ProviderModel& gpt = c.models[0];

    // The model name is not looked up in the connection, so any text is taken. The provider comes
    // from the preset in access, and the effort stays unset.
    EXPECT_EQ(ProviderConnection::choice(c, "anything"),
              (ModelChoice{"openai", "anything", "c1", std::nullopt}));
    struct Case {
        std::optional<std::string_view> asked;
        std::optional<std::string> effort;
    };
    // An effort is kept only if the model lists exactly that text. With low and high listed,
    // "medium" and "HIGH" are dropped without an error and the choice is still returned.
    for (const Case& k : {Case{"low", "low"}, Case{"high", "high"}, Case{"medium", std::nullopt},
                          Case{"HIGH", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
        EXPECT_EQ(ProviderConnection::choice_with_effort(c, gpt, k.asked),
                  (ModelChoice{"openai", "gpt", "c1", k.effort}))
            << k.asked.value_or("(none)");
    }

    ProviderConnection other = full_connection();
    other.id = "c2";
    // The id c1 occurs twice, so the address checks below prove that the first match wins. The
    // results point into this vector and hold only while it is neither changed nor destroyed.
    const std::vector<ProviderConnection> all{c, other, full_connection()};
    EXPECT_EQ(local::find_connection(all, "c1"), &all[0]);
    EXPECT_EQ(local::find_connection(all, "c2"), &all[1]);
    EXPECT_EQ(local::find_connection(all, "C1"), nullptr);
    EXPECT_EQ(local::find_connection(all, ""), nullptr);

    struct Lookup {
        std::optional<ModelChoice> choice;
        const ProviderModel* model;
    };
    // A choice resolves only when it names a known connection and a marked model in it; the
    // provider and model alone are not enough.
    const Lookup lookups[] = {
        {std::nullopt, nullptr},
        {ModelChoice{"openai", "gpt", "c2", std::nullopt}, &all[1].models[0]},
        {ModelChoice{"openai", "gpt", std::nullopt, std::nullopt}, nullptr},  // no connection named
        {ModelChoice{"openai", "gpt", "c9", std::nullopt}, nullptr},          // unknown connection
        {ModelChoice{"openai", "old", "c1", std::nullopt}, nullptr},          // not marked
        {ModelChoice{"openai", "GPT", "c1", std::nullopt}, nullptr},          // exact names only
    };
    for (const Lookup& l : lookups) {
        const auto found = local::find_choice_model(all, l.choice);
        EXPECT_EQ(found ? found->model : nullptr, l.model);
        if (found) {
            // Only the c2 row resolves, so the one connection that can be found is the second.
            EXPECT_EQ(found->connection, &all[1]);
        }
    }
}

}  // namespace
}  // namespace brelk::tov
