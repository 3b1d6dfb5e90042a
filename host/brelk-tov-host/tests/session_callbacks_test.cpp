// The hub's callbacks over all sessions and the environment's entries into the connections.
#include "sessions/session_callbacks.hpp"

#include <gtest/gtest.h>

#include "connections_test_support.hpp"
#include "hub_fakes.hpp"
#include "providers/model_resolution.hpp"

namespace brelk::host {
namespace {

using namespace testing;

// Fixture with a hub over fake services. The functions under test work on that hub and on
// connections a test starts for itself, and the saver notes the id of each record handed to it, so
// a test can tell a session that was saved from one that was left alone.
class SessionCallbacksTest : public ConnectionsFixture {
  protected:
    std::shared_ptr<FakeSession> add(std::string id, std::string project) {
        return add_session(*hub, session_view(std::move(id), std::move(project)));
    }
    // The callback captures the fixture, so it must not be kept past the test. It notes ids in
    // call order, and tests compare the whole vector, so one save too many fails as surely as a
    // missing one.
    sessions::SaveSession saver() {
        return [this](const tov::SessionView& view) { saved.push_back(view.id); };
    }

    FakeServices fakes;
    // Initialised from the fakes, so it has to stay declared after them: members are constructed
    // in declaration order and destroyed in reverse.
    std::shared_ptr<sessions::SessionHub> hub = make_hub(fakes);
    std::vector<std::string> saved;
};

TEST_F(SessionCallbacksTest, ANewDefaultReachesOnlySessionsWithoutAnyChoice) {
    auto connections = start(std::make_shared<providers::MemoryKeyStore>());
    const tov::ModelChoice chosen{"openai", "gpt", "c", std::nullopt};
    const tov::ModelChoice other{"anthropic", "opus", "d", "low"};
    // Three starting points: "a" has neither a choice nor a next choice, "b" has only a next
    // choice and "c" already has a choice. Only "a" may take the default.
    auto none = add("a", "/p");
    auto with_next = add("b", "/p");
    with_next->update([&](tov::SessionView& v) { v.next = other; });
    auto with_choice = add("c", "/q");
    with_choice->update([&](tov::SessionView& v) { v.choice = other; });

    const auto before = hub->revision();
    sessions::assign_default_choice(hub, *connections, saver());  // no default yet
    EXPECT_TRUE(saved.empty());
    // The revision moves once per call, not once per changed session: this call assigns nothing
    // and still adds one, and the call below assigns one session and adds one more.
    EXPECT_EQ(hub->revision(), before + 1);

    // The object returned by lock_state() is a temporary that ends with this statement, so the
    // state is no longer held when the next call needs the connections.
    connections->lock_state()->state.default_choice = chosen;
    sessions::assign_default_choice(hub, *connections, saver());
    EXPECT_EQ(saved, std::vector<std::string>{"a"});
    EXPECT_EQ(none->view().choice, chosen);
    // A next choice counts as a choice made: the session keeps it, and its current choice stays
    // empty instead of being filled with the default.
    EXPECT_FALSE(with_next->view().choice.has_value());
    EXPECT_EQ(with_next->view().next, other);
    EXPECT_EQ(with_choice->view().choice, other);
    EXPECT_EQ(hub->revision(), before + 2);

    // An empty weak pointer acts like one whose hub has been destroyed. The call must then do
    // nothing, so the saved list keeps its single entry from before.
    const std::weak_ptr<sessions::SessionHub> gone;
    sessions::assign_default_choice(gone, *connections, saver());
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(SessionCallbacksTest, DetachingAHookClearsItOnlyInItsProjectIgnoringAsciiCase) {
    // The three sessions each vary one thing. "/Work/App" must match "/work/app", since project
    // paths compare without ASCII case, while hook "H1" must not match "h1", since hook ids
    // compare exactly. The third has the right hook in another project.
    auto same = add("a", "/Work/App");
    auto other_hook = add("b", "/work/app");
    auto other_project = add("c", "/work/other");
    same->update([](tov::SessionView& v) { v.hook_id = "h1"; });
    other_hook->update([](tov::SessionView& v) { v.hook_id = "H1"; });
    other_project->update([](tov::SessionView& v) { v.hook_id = "h1"; });
    sessions::detach_hook(hub, "/work/app", "h1", saver());
    EXPECT_EQ(saved, std::vector<std::string>{"a"});
    EXPECT_FALSE(same->view().hook_id.has_value());
    EXPECT_EQ(other_hook->view().hook_id, "H1");
    EXPECT_EQ(other_project->view().hook_id, "h1");
}

TEST_F(SessionCallbacksTest, RevokingTrustClearsAllowAlwaysOnlyOutsideTheTrustedSet) {
    auto trust = stores::TrustStore::load(data() / "trusted-projects.json");
    trust->set_trusted("/work/trusted", true);
    auto kept = add("a", "/work/trusted");
    auto revoked = add("b", "/work/untrusted");
    // Shares the untrusted project with "b" but never had the flag set. It shows that a session
    // with nothing to revoke is not saved, as the list below holds only "b".
    auto untouched = add("c", "/work/untrusted");
    kept->update([](tov::SessionView& v) { v.allow_always = true; });
    revoked->update([](tov::SessionView& v) { v.allow_always = true; });
    sessions::revoke_untrusted_allow_always(hub, *trust, saver());
    EXPECT_EQ(saved, std::vector<std::string>{"b"});
    EXPECT_TRUE(kept->view().allow_always);
    EXPECT_FALSE(revoked->view().allow_always);
    EXPECT_FALSE(untouched->view().allow_always);
}

TEST_F(SessionCallbacksTest, ModelEntriesForwardToTheConnections) {
    auto connections = start(std::make_shared<providers::MemoryKeyStore>());
    {
        // The block ends the hold on the state before the entries below use the same connections.
        auto state = connections->lock_state();
        state->state.connections = {connection("c", "openai", {marked_model("gpt")}),
                                    connection("u", "no-such-preset", {marked_model("m")})};
        // The failure report at the end of this test carries the same number, 3, as the access
        // version it belongs to.
        state->state.connections[0].access_version = 3;
    }
    // The two failures differ in more than their text: having no choice at all sets the second
    // member to true, and a connection with an unknown preset sets it to false.
    auto missing = sessions::resolve_model_entry(*connections, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (brelk::sessions::runtime::ModelFailure{
                                   "Connect a provider and select a model first.", true}));
    auto unknown =
        sessions::resolve_model_entry(*connections, tov::ModelChoice{"x", "m", "u", std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              (brelk::sessions::runtime::ModelFailure{"Unknown connection type.", false}));
    auto resolved = sessions::resolve_model_entry(
        *connections, tov::ModelChoice{"openai", "gpt", "c", std::nullopt});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->model, "gpt");

    // Connection "c" exists but offers only "gpt", so the model "gone" is refused, and the failure
    // has its connection flag set.
    auto unavailable = sessions::select_model_entry(
        *connections, tov::ModelChoice{"openai", "gone", "c", std::nullopt});
    ASSERT_FALSE(unavailable);
    EXPECT_TRUE(unavailable.error().connection);
    // The provider "x" does not match the "openai" of connection "c", yet the selection succeeds,
    // so the connection is found by its id. The returned value is also what becomes the default.
    auto selected =
        sessions::select_model_entry(*connections, tov::ModelChoice{"x", "gpt", "c", std::nullopt});
    ASSERT_TRUE(selected);
    EXPECT_EQ(providers::default_connection(*connections), *selected);

    // A failure that names no connection has nothing to mark, so the status stays as it was. The
    // same report naming "c" turns that connection's status to "error".
    sessions::connection_failed_entry(*connections, {"/p", "s", "bad key", std::nullopt, 3});
    EXPECT_NE(providers::snapshot(*connections).connections[0].status, "error");
    sessions::connection_failed_entry(*connections, {"/p", "s", "bad key", "c", 3});
    EXPECT_EQ(providers::snapshot(*connections).connections[0].status, "error");
}

}  // namespace
}  // namespace brelk::host
