// Provider and hook replies of a real host, read the desktop's way, and a hook
// that the desktop writes back stored as it was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brelk/desktop/provider_choices.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "real_host.hpp"

namespace brelk::desktop::provider_host_test {
namespace {

using namespace tov;

constexpr const char* kKey = "sk-desktop-test-3f9a1c";

// The reply body read the desktop's way; a failure is a test failure.
CommandReply read_reply(const std::string& body) {
    const auto read = TovWebJsonContext::Read<CommandReply>(body);
    EXPECT_TRUE(read && *read) << (read ? "null reply" : read.error().message) << "\n" << body;
    return read && *read ? **read : CommandReply{};
}

// The host's own reader makes the same record of the body.
void expect_both_readers_agree(const std::string& body) {
    const auto host = CommandReply::deserialize(body);
    ASSERT_TRUE(host) << host.error().message << "\n" << body;
    EXPECT_TRUE(*host == read_reply(body)) << body;
}

class DesktopProviderRecordsHost : public testing::RealHost {};
class DesktopHookRecordsHost : public testing::RealHost {};

TEST_F(DesktopProviderRecordsHost, CatalogueAndSavedConnection) {
    const std::string catalogue = post(new_command("provider-catalog"));
    const auto listed = read_reply(catalogue);
    EXPECT_FALSE(listed.error) << catalogue;
    ASSERT_TRUE(listed.catalog);
    ASSERT_FALSE(listed.catalog->empty());
    for (const auto& kind : *listed.catalog) {
        EXPECT_FALSE(kind.preset.empty());
        EXPECT_FALSE(kind.kind.empty()) << kind.preset;
    }
    const auto openai = std::ranges::find(*listed.catalog, "openai", &ProviderKind::preset);
    ASSERT_NE(openai, listed.catalog->end());
    EXPECT_TRUE(openai->key_variable) << catalogue;
    expect_both_readers_agree(catalogue);

    auto save = new_command("provider-save");
    save.access = ProviderAccess{};
    save.access->preset = "openai";
    save.secret = SecretText(kKey);
    const std::string saved = post(save);
    const auto reply = read_reply(saved);
    EXPECT_FALSE(reply.error) << saved;
    ASSERT_TRUE(reply.id) << saved;
    ASSERT_TRUE(reply.connections) << saved;
    const ProviderConnection* connection = reply.connections->find(*reply.id);
    ASSERT_NE(connection, nullptr) << saved;
    EXPECT_EQ(connection->access.preset, "openai");
    EXPECT_EQ(connection->access.name, "openai");
    EXPECT_FALSE(connection->access.allow_http);
    EXPECT_EQ(connection->status, "unverified");
    EXPECT_EQ(connection->access_version, 1);
    // The connection names the key's slot; the key itself is in no reply and no log.
    ASSERT_TRUE(connection->key_slot);
    EXPECT_EQ(saved.find(kKey), std::string::npos);
    EXPECT_EQ(test_support::read_text(bundle_.data_dir() / "host.log").find(kKey),
              std::string::npos);
    EXPECT_EQ(test_support::read_text(bundle_.data_dir() / "providers.json").find(kKey),
              std::string::npos);
    expect_both_readers_agree(saved);

    // The desktop's choice of a model on it is not offered until the model is marked.
    const auto choice = ProviderChoices::Choice(*connection, "gpt-5");
    EXPECT_EQ(choice.provider, "openai");
    EXPECT_FALSE(reply.connections->offers(choice));
}

TEST_F(DesktopHookRecordsHost, AHookTheDesktopWritesBackIsStoredUnchanged) {
    trust(true);
    auto save = new_command("hook-save");
    SessionHookView draft;
    draft.project = project_.string();
    draft.name = "Review";
    draft.model_filter = "gpt*, claude";
    draft.model = ModelChoice{"Work", "gpt-5", "c1", "high"};
    draft.prompt = "Check the round.\nSay \"pass\" when it is done.";
    draft.permission_mode = "ask";
    draft.max_iterations = 5;
    save.hook = draft;
    const std::string first = post(save);
    const auto stored = read_reply(first);
    EXPECT_FALSE(stored.error) << first;
    ASSERT_TRUE(stored.hook) << first;
    EXPECT_FALSE(stored.hook->id.empty());
    auto expected = draft;
    expected.id = stored.hook->id;
    EXPECT_EQ(*stored.hook, expected) << first;
    expect_both_readers_agree(first);

    // Saved again as the reply gave it: the host keeps every member.
    save.hook = *stored.hook;
    const std::string second = post(save);
    const auto again = read_reply(second);
    EXPECT_FALSE(again.error) << second;
    ASSERT_TRUE(again.hook);
    EXPECT_EQ(*again.hook, *stored.hook);
    ASSERT_TRUE(again.hooks);
    ASSERT_EQ(again.hooks->size(), 1u) << second;
    EXPECT_EQ(again.hooks->front(), *stored.hook);
    expect_both_readers_agree(second);
}

}  // namespace
}  // namespace brelk::desktop::provider_host_test
