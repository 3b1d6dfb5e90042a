/*
 * Tests how provider connections and their keys are saved, reloaded and repaired. A test loads
 * them with start(), takes the locked state and passes update_connection the old connection, the
 * new one and a key; nullopt as old means adding, as new means removing. A save that changes a key
 * goes through a change record, the key store and providers.json, and the record is removed at the
 * end. Starting again on the same folder stands for a restart, and is also when a leftover record,
 * a damaged file or a temporary file is dealt with.
 */
#include "brelk/tov_host/providers/connections.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "brelk/tov_contracts/vocabulary.hpp"
#include "connections_test_support.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using test_support::read_text;
using test_support::write_text;

class ConnectionsTest : public ConnectionsFixture {
  protected:
    // Adds a connection with a stored key through a host start of its own.
    void add_with_key(const tov::ProviderConnection& c, std::string_view key) {
        // Both locals end with the call, the lock before the connections it belongs to, so the
        // tests can only see what reached the files.
        auto connections = start();
        auto state = connections->lock_state();
        ASSERT_TRUE(providers::update_connection(*state, std::nullopt, c, key));
    }
};

TEST_F(ConnectionsTest, AMissingFileStartsEmptyWithTheDefaultCap) {
    auto connections = start();
    const auto state = providers::snapshot(*connections);
    EXPECT_EQ(state.revision, 0);
    EXPECT_EQ(state.context_cap, 400000);
    EXPECT_TRUE(state.connections.empty());
    EXPECT_EQ(state.default_choice, std::nullopt);
    EXPECT_FALSE(state.plain_key_storage);
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(ConnectionsTest, ContextCapAbsentIsTheDefaultAndNullIsNoCap) {
    fs::create_directories(data());
    // The absent field and the explicit null mean different things: the first falls back to
    // 400000, the second switches the cap off and must survive as nullopt.
    write_text(providers_file(), R"({"revision":4,"connections":[]})");
    EXPECT_EQ(providers::snapshot(*start()).context_cap, 400000);
    write_text(providers_file(), R"({"revision":4,"contextCap":null,"connections":[]})");
    const auto state = providers::snapshot(*start());
    EXPECT_EQ(state.context_cap, std::nullopt);
    EXPECT_EQ(state.revision, 4);
}

// A level list is filled in for a model that is flagged manual and whose preset does not list its
// own models. Connection a has both kinds, so m gets the bedrock levels and n stays empty. The
// final comparison shows that loading does not write the filled lists back.
TEST_F(ConnectionsTest, ManualModelsOfPresetsWithoutListingsGetTheirEffortLevelsInMemoryOnly) {
    fs::create_directories(data());
    const std::string text =
        R"({"revision":1,"connections":[)"
        R"({"id":"a","access":{"preset":"bedrock","name":"b"},"models":[{"id":"m","manual":true},{"id":"n"}]},)"
        R"({"id":"b","access":{"preset":"openai","name":"o"},"models":[{"id":"m","manual":true}]},)"
        R"({"id":"c","access":{"preset":"anthropic","name":"x"},"models":[{"id":"m","manual":true}]},)"
        R"({"id":"d","access":{"preset":"no-such-preset","name":"u"},"models":[{"id":"m","manual":true}]}]})";
    write_text(providers_file(), text);
    const auto state = providers::snapshot(*start());
    EXPECT_EQ(state.connections[0].models[0].effort_levels, tov::local::effort_levels("bedrock"));
    EXPECT_FALSE(state.connections[0].models[0].effort_levels.empty());
    EXPECT_TRUE(state.connections[0].models[1].effort_levels.empty());  // not manual
    EXPECT_TRUE(state.connections[1].models[0].effort_levels.empty());  // openai lists its models
    EXPECT_TRUE(state.connections[2].models[0].effort_levels.empty());  // anthropic offers none
    EXPECT_EQ(state.connections[3].models[0].effort_levels,
              tov::local::effort_levels("no-such-preset"));
    EXPECT_EQ(read_text(providers_file()), text);
}

TEST_F(ConnectionsTest, ADamagedFileIsSetAsideReportedAndTheStateStartsEmpty) {
    fs::create_directories(data());
    write_text(providers_file(), "{bad");
    write_text(data() / ".providers.json.0123456789abcdef0123456789abcdef.tmp", "left over");
    const auto state = providers::snapshot(*start());
    EXPECT_TRUE(state.connections.empty());
    EXPECT_EQ(state.context_cap, 400000);
    const auto names = names_in_data();
    // One name left proves two things at once: providers.json was renamed, not copied, and the
    // leftover temporary file was deleted.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(names[0], std::regex(R"(providers\.json\.corrupt-\d{14}-[0-9a-f]{8})")))
        << names[0];
    EXPECT_EQ(read_text(data() / names[0]), "{bad");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], (std::pair<std::string, std::string>{
                               "storage-recover", "The connections file is damaged."}));
}

TEST_F(ConnectionsTest, AddingAConnectionStoresItsKeySealedAndMovesTheDefault) {
    auto connections = start();
    int notified = 0;
    connections->set_change_callback([&] { ++notified; });
    // The unmarked model stands first, so the expected default, gpt, shows that the choice goes to
    // the first marked model and not to the first in the list.
    const auto c = connection("c1", "openai", {tov::ProviderModel{"unmarked"}, marked_model("gpt")},
                              slot('a'));
    {
        auto state = connections->lock_state();
        ASSERT_TRUE(providers::update_connection(*state, std::nullopt, c, "sk-first-key"));
    }
    // The save does not call the callback itself: one save and one notify_changed give a count of
    // 1, so a caller has to notify after releasing the state.
    providers::notify_changed(*connections);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(providers::revision(*connections), 1);
    EXPECT_EQ(providers::default_connection(*connections),
              (tov::ModelChoice{"openai", "gpt", "c1", std::nullopt}));
    EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{{slot('a'), "sk-first-key"}}));
    EXPECT_FALSE(fs::exists(record_file()));
    EXPECT_EQ(read_text(providers_file()).find("sk-first-key"), std::string::npos);
    EXPECT_EQ(providers::snapshot(*start()), providers::snapshot(*connections));
}

TEST_F(ConnectionsTest, ReplacingAKeyDeletesTheOldSlotAndModelChangesKeepIt) {
    auto c = connection("c1", "openai", {marked_model("gpt")}, slot('a'));
    add_with_key(c, "sk-old");
    auto connections = start();
    auto replaced = c;
    replaced.key_slot = slot('b');
    {
        auto state = connections->lock_state();
        ASSERT_TRUE(providers::update_connection(*state, c, replaced, "sk-new"));
    }
    EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{{slot('b'), "sk-new"}}));

    std::vector<providers::SaveStep> steps;
    auto models_only = replaced;
    models_only.models.push_back(marked_model("gpt-mini"));
    {
        auto state = connections->lock_state();
        // The hook is called at the steps of a key change and lets the save go on by returning an
        // empty Status. Adding a model leaves the slot as it was, so none of those steps is
        // reached.
        state->save_hook = [&steps](providers::SaveStep step) {
            steps.push_back(step);
            return Status{};
        };
        ASSERT_TRUE(providers::update_connection(*state, replaced, models_only, std::nullopt));
    }
    EXPECT_TRUE(steps.empty());  // no record, no key-store call
    EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{{slot('b'), "sk-new"}}));
    EXPECT_EQ(providers::snapshot(*connections).connections[0].models.size(), 2u);
    EXPECT_EQ(providers::revision(*connections), 3);
}

TEST_F(ConnectionsTest, RemovingTheDefaultsConnectionMovesTheDefaultOnOrToNone) {
    auto connections = start(std::make_shared<providers::MemoryKeyStore>());
    const auto a = connection("a", "openai", {marked_model("gpt", {"low", "high"})});
    const auto b = connection("b", "ollama", {tov::ProviderModel{"x"}});
    const auto c = connection(
        "c", "mistral", {tov::ProviderModel{"y"}, marked_model("large"), marked_model("small")});
    auto state = connections->lock_state();
    for (const auto& each : {a, b, c})
        ASSERT_TRUE(providers::update_connection(*state, std::nullopt, each, std::nullopt));
    EXPECT_EQ(state->state.default_choice, (tov::ModelChoice{"openai", "gpt", "a", std::nullopt}));
    state->state.default_choice->effort = "high";
    // Removing a connection that is not the default leaves the choice alone, its effort included.
    ASSERT_TRUE(providers::update_connection(*state, b, std::nullopt, std::nullopt));
    EXPECT_EQ(state->state.default_choice, (tov::ModelChoice{"openai", "gpt", "a", "high"}));
    // With b gone, c is the next one: y is unmarked, so large is chosen, and the effort high is
    // dropped with the old model.
    ASSERT_TRUE(providers::update_connection(*state, a, std::nullopt, std::nullopt));
    EXPECT_EQ(state->state.default_choice,
              (tov::ModelChoice{"mistral", "large", "c", std::nullopt}));
    ASSERT_TRUE(providers::update_connection(*state, c, std::nullopt, std::nullopt));
    EXPECT_EQ(state->state.default_choice, std::nullopt);
    // Three additions and three removals make 6; the effort set directly on the state above is no
    // save and does not count.
    EXPECT_EQ(state->state.revision, 6);
}

TEST_F(ConnectionsTest, ANewSlotWithoutAKeyFailsAndChangesNothing) {
    auto connections = start();
    auto state = connections->lock_state();
    auto ok = providers::update_connection(*state, std::nullopt,
                                           connection("c", "openai", {}, slot('a')), std::nullopt);
    // The refusal comes before anything is written: neither the record nor providers.json exists,
    // and the revision stays 0.
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, "Missing key.");
    EXPECT_EQ(state->state.revision, 0);
    EXPECT_FALSE(fs::exists(providers_file()));
    EXPECT_FALSE(fs::exists(record_file()));
}

// A key store whose writes fail, to see that a failed save changes nothing.
class RefusingKeyStore final : public providers::ProviderKeyStore {
  public:
    bool plain_storage() override { return false; }
    std::optional<std::string> get(std::string_view) override { return std::nullopt; }
    Status set(std::string_view, std::optional<std::string_view>) override {
        return fail(ErrorKind::Io, "could not write secret store: /x/secrets.dat");
    }
};

TEST_F(ConnectionsTest, AFailedKeyStoreWriteFailsTheSaveWithItsErrorAndChangesNothing) {
    auto connections = start(std::make_shared<RefusingKeyStore>());
    auto state = connections->lock_state();
    auto ok = providers::update_connection(
        *state, std::nullopt, connection("c", "openai", {}, slot('a')), "sk-never-stored");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, "could not write secret store: /x/secrets.dat");
    EXPECT_TRUE(state->state.connections.empty());
    EXPECT_FALSE(fs::exists(providers_file()));
    // The record stays for a later completion, since the refusing store cannot delete.
    EXPECT_TRUE(fs::exists(record_file()));
    // The record names slots and must not hold the key, since it lies in the data folder as plain
    // JSON.
    EXPECT_EQ(read_text(record_file()).find("sk-never-stored"), std::string::npos);
}

TEST_F(ConnectionsTest, ACompletionKeepsTheSlotTheFileNamesAndDeletesTheOther) {
    add_with_key(connection("c1", "openai", {}, slot('a')), "sk-a");
    {  // a key stored under a new slot by a save that stopped before providers.json
        auto keys = portable_keys();
        ASSERT_TRUE(keys->set(slot('b'), "sk-b"));
    }
    // The record says that b is replacing a, but providers.json still names a. The start goes by
    // providers.json, deletes b and keeps a. Field names with a capital letter are accepted as
    // well.
    write_text(record_file(), R"({"Old":")" + slot('a') + R"(","New":")" + slot('b') + R"("})");
    start();
    EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{{slot('a'), "sk-a"}}));
    EXPECT_FALSE(fs::exists(record_file()));
}

TEST_F(ConnectionsTest, ARecordSlotNotOfLowerCaseHexIsSkippedAndTheRecordStillRemoved) {
    auto keys = portable_keys();
    const std::string upper(32, 'A');
    ASSERT_TRUE(keys->set(upper, "sk-upper"));
    ASSERT_TRUE(keys->set(slot('c'), "sk-c"));
    fs::create_directories(data());
    // No connection names either slot, so both would be due for deletion. The upper-case one does
    // not have the form of a slot name and is left in the store, while c is deleted; a bad entry
    // does not keep the record alive.
    write_text(record_file(), R"({"old":")" + upper + R"(","new":")" + slot('c') + R"("})");
    start(keys);
    EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{{upper, "sk-upper"}}));
    EXPECT_FALSE(fs::exists(record_file()));
}

TEST_F(ConnectionsTest, ADamagedRecordIsSetAsideAndReportedDeletingNoKey) {
    auto keys = portable_keys();
    ASSERT_TRUE(keys->set(slot('c'), "sk-c"));
    write_text(record_file(), "not json");
    start(keys);
    // Slot c is named by no connection and still survives: with an unreadable record the start has
    // no slots to go by and deletes none.
    EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{{slot('c'), "sk-c"}}));
    EXPECT_FALSE(fs::exists(record_file()));
    bool set_aside = false;
    for (const auto& name : names_in_data())
        set_aside |= name.starts_with("provider-key-change.json.corrupt-");
    EXPECT_TRUE(set_aside);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].second, "The key replacement record is damaged.");
}

// After an interrupted or failed save, a start must leave every stored key named by a
// connection, every named slot stored, and no record.
void expect_consistent_after_start(const fs::path& record,
                                   const std::shared_ptr<providers::Connections>& connections,
                                   const std::map<std::string, std::string>& stored) {
    EXPECT_FALSE(fs::exists(record));
    std::set<std::string> named;
    for (const auto& c : providers::snapshot(*connections).connections)
        if (c.key_slot) named.insert(*c.key_slot);
    std::set<std::string> held;
    for (const auto& [slot, key] : stored) held.insert(slot);
    // Equality checks both directions: a slot named but not held is a lost key, a slot held but
    // not named is an orphan.
    EXPECT_EQ(named, held);
}

class SaveInterruption : public ConnectionsTest,
                         public ::testing::WithParamInterface<providers::SaveStep> {};

TEST_P(SaveInterruption, AProcessEndingAfterTheStepLeavesNoOrphanAfterTheNextStart) {
    const auto before = connection("c1", "openai", {marked_model("gpt")}, slot('a'));
    add_with_key(before, "sk-old");
    auto after = before;
    after.key_slot = slot('b');

    // The parent has no connections open at this point, as add_with_key has closed its own. The
    // child performs its own start and save and reports back only through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto connections = start();
        auto state = connections->lock_state();
        state->save_hook = [step = GetParam()](providers::SaveStep reached) {
            // _exit skips destructors and buffered output, so nothing gets tidied up on the way
            // out, much as when a process is killed.
            if (reached == step) ::_exit(42);
            return Status{};
        };
        static_cast<void>(providers::update_connection(*state, before, after, "sk-new"));
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 42 shows the step was reached; 1 would mean that update_connection returned without
    // passing it, and the test would prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 42);

    auto connections = start();
    const auto stored = stored_keys();
    expect_consistent_after_start(record_file(), connections, stored);
    const auto slot_now = providers::snapshot(*connections).connections.at(0).key_slot;
    // Either outcome is allowed, but slot and key must match. If the file still names slot a, the
    // old key must be there; if it names b, the new one.
    EXPECT_EQ(stored.at(*slot_now), *slot_now == slot('a') ? "sk-old" : "sk-new");
}

TEST_P(SaveInterruption, AStepFailingLeavesNoOrphanAndTheNextStartAgrees) {
    const auto before = connection("c1", "openai", {marked_model("gpt")}, slot('a'));
    add_with_key(before, "sk-old");
    auto after = before;
    after.key_slot = slot('b');
    {
        auto connections = start();
        auto state = connections->lock_state();
        // Unlike the test above, the process lives on, so the save has to clean up after the error
        // itself.
        state->save_hook = [step = GetParam()](providers::SaveStep reached) -> Status {
            if (reached == step) return fail(ErrorKind::Io, "injected");
            return {};
        };
        // An error at RecordWritten, KeySet or FileReplaced fails the call; one at Recovered does
        // not.
        const auto ok = providers::update_connection(*state, before, after, "sk-new");
        // Once providers.json names the new slot the save has happened.
        EXPECT_EQ(ok.has_value(), GetParam() == providers::SaveStep::Recovered);
        const auto stored = stored_keys();
        std::set<std::string> named;
        for (const auto& c : state->state.connections) named.insert(*c.key_slot);
        EXPECT_EQ(named.size(), 1u);
        EXPECT_TRUE(stored.contains(*named.begin()));
        EXPECT_FALSE(fs::exists(record_file()));
    }
    auto connections = start();
    expect_consistent_after_start(record_file(), connections, stored_keys());
}

// Each of the two SaveInterruption tests runs once per step, eight runs in all; a new SaveStep has
// to be added here to be covered.
INSTANTIATE_TEST_SUITE_P(EachStep, SaveInterruption,
                         ::testing::Values(providers::SaveStep::RecordWritten,
                                           providers::SaveStep::KeySet,
                                           providers::SaveStep::FileReplaced,
                                           providers::SaveStep::Recovered));

TEST_F(ConnectionsTest, ASavedKeyIsFoundNowhereInTheDataFolderInClear) {
    const std::string key = "sk-clear-text-must-not-appear-0123456789";
    add_with_key(connection("c1", "openai", {marked_model("gpt")}, slot('a')), key);
    add_with_key(connection("c2", "mistral", {marked_model("large")}, slot('b')), key + "-second");
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(read_text(entry.path()).find("sk-clear-text"), std::string::npos) << entry.path();
    }
    // Guards against a walk that finds nothing: at least providers.json and secrets.dat have to be
    // searched.
    EXPECT_GE(files, 2u);
    EXPECT_FALSE(fs::exists(data() / "secrets.json"));
    EXPECT_EQ(test_support::mode_of(data() / "secrets.dat"), 0600u);
    EXPECT_EQ(test_support::mode_of(providers_file()), 0600u);
    EXPECT_EQ(stored_keys().size(), 2u);
}

// A missing old slot is written as null, not left out, and when read back an absent field gives
// nullopt as well. A slot that is a number, or a document that is not an object, is refused.
TEST(KeyChangeRecord, WritesOldThenNewAndReadsEitherCase) {
    EXPECT_EQ((providers::KeyChange{std::nullopt, std::string(32, 'b')}).serialize(),
              R"({"old":null,"new":")" + std::string(32, 'b') + R"("})");
    EXPECT_EQ(providers::KeyChange::parse(R"({"New":"x"})").value(),
              (providers::KeyChange{std::nullopt, "x"}));
    EXPECT_FALSE(providers::KeyChange::parse(R"({"old":1})"));
    EXPECT_FALSE(providers::KeyChange::parse("[]"));
}

}  // namespace
}  // namespace brelk::host

namespace brelk::host {
namespace {

TEST(ConnectionsOperations, OneChangingVerbAtATimeWithoutTheStateLock) {
    providers::Connections connections{
        providers::ConnectionsState{.key_store = std::make_shared<providers::MemoryKeyStore>()}};
    auto first = connections.operations().try_acquire();
    ASSERT_TRUE(first);
    // The second attempt is turned away while the first holds the place, and reading the revision
    // still works, as the two are guarded separately. After the release a new attempt succeeds.
    EXPECT_FALSE(connections.operations().try_acquire());
    EXPECT_EQ(providers::revision(connections), 0);  // the state stays reachable
    first->release();
    EXPECT_TRUE(connections.operations().try_acquire());
}

}  // namespace
}  // namespace brelk::host
