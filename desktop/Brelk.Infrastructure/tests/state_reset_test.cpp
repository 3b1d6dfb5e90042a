/*
 * Runs the reset of a desktop data folder against real files in temporary folders and checks what
 * is gone, what stays and what is reported. Most reset tests build a Folder, call
 * StateReset::Apply with a scope or PendingReset::Apply with a request file, then look at the
 * disk; an empty result means that nothing failed. Seams put a temporary agent home and, in one
 * test, a recording secret store in place of the real ones. The remaining tests cover parsing of
 * scope names, the request file, the reading of key slots and the session retention setting.
 */
#include "brelk/desktop/state_reset.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brelk/desktop/local_json_context.hpp"
#include "brelk/desktop/platform_secret_store.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/test_support/undeletable.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

// Writes the file, making the folders on the way.
void reset_write_text(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, bytes);
}

// Both ids have 32 hex digits, one in lower and one in upper case, so the history test shows that
// either case is accepted as an agent id.
constexpr const char* kAgentA = "0123456789abcdef0123456789abcdef";
constexpr const char* kAgentB = "FEDCBA9876543210FEDCBA9876543210";

std::vector<std::string> reset_names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A data folder with a piece of every kind of state, and an agent home beside it.
struct Folder {
    // Members are initialised in the order of declaration: tmp must come first because the paths
    // below are built from it, and it is destroyed last.
    TempDir tmp{"brelk-reset"};
    fs::path root = tmp / "brelk-tov-data";
    fs::path home = tmp / "agent-home";
    fs::path outside = tmp / "outside";
    TovPaths paths{root.string(), TovMode::Portable, std::nullopt};

    Folder() {
        fs::create_directories(root);
        fs::create_directories(outside);
        reset_write_text(outside / "keep.txt", "mine");
        // The names come from the code under test, so a file added to its list is covered here at
        // once. Tests that expect window.json to exist rely on it being in this list, just as
        // usage.sqlite must be in the history list.
        for (auto name : StateReset::SettingsFiles()) reset_write_text(root / name, "{}");
        // SQLite may keep -wal and -shm files beside a database, so a history reset has to take
        // all three.
        for (auto database : StateReset::HistoryDatabases())
            for (const char* suffix : {"", "-wal", "-shm"})
                reset_write_text(root / (std::string(database) + suffix), "db");
        // The first session spells its key AgentId and the second agentId; both agent folders must
        // go, so both spellings have to be read.
        reset_write_text(root / "sessions" / "p1" / "s1" / "session.json",
                         std::string(R"({"AgentId":")") + kAgentA + "\"}");
        reset_write_text(root / "sessions" / "p1" / "s2" / "session.json",
                         std::string(R"({"agentId":")") + kAgentB + "\"}");
        // An id that climbs out: joined to agent-home/code, ../../outside resolves to the outside
        // folder beside agent-home, and keep.txt would be lost if the id were used as it stands.
        reset_write_text(root / "sessions" / "p1" / "s3" / "session.json",
                         R"({"AgentId":"../../outside"})");
        // A session file that cannot be parsed must neither stop the reset nor count as a failure,
        // since the history test expects an empty result.
        reset_write_text(root / "sessions" / "p1" / "s4" / "session.json", "not json");
        reset_write_text(root / "drafts" / "d.json", "{}");
        reset_write_text(home / "code" / kAgentA / "execution.log", "a");
        reset_write_text(home / "code" / kAgentB / "execution.log", "b");
        reset_write_text(home / "code" / "other" / "execution.log", "c");
        // Not a history database: a history reset leaves it in place, and its presence decides
        // whether history-reset.marker is written.
        reset_write_text(root / "automation.sqlite", "db");
        reset_write_text(root / "secrets.dat", "s");
        reset_write_text(root / "secrets.json", "s");
        // Upper case on purpose, to show that the names kept by a full reset are matched without
        // regard to case.
        reset_write_text(root / "HOST.JSON", "{}");
        reset_write_text(root / "connect.lock", "");
        reset_write_text(root / "desktop.log", "log");
        reset_write_text(root / "versions" / "v1" / "x", "x");
        reset_write_text(root / "stray" / "y", "y");
        // A link in the data folder goes as a link: what it points to stays.
        fs::create_directory_symlink(outside, root / "linked");
    }

    // The AgentHome lambda captures this, so the Folder must outlive the seams and each copy of
    // them.
    StateReset::Seams seams() const {
        return {.SecretStore = nullptr,
                .AgentHome = [this] { return std::optional<std::string>(home.string()); }};
    }
};

TEST(ResetScope, ParsesNamesWithTheirCaseAndNumbers) {
    EXPECT_EQ(ParseResetScope("Settings"), ResetScope::Settings);
    EXPECT_EQ(ParseResetScope("History"), ResetScope::History);
    EXPECT_EQ(ParseResetScope("Everything"), ResetScope::Everything);
    EXPECT_EQ(ParseResetScope("2"), ResetScope::Everything);
    EXPECT_EQ(ParseResetScope("0"), ResetScope::Settings);
    // Matching is exact: wrong case, a number outside 0 to 2, an empty text and stray white space
    // are refused, not trimmed or corrected.
    for (auto bad : {"settings", "EVERYTHING", "3", "-1", "", "History\n", " 1"})
        EXPECT_FALSE(ParseResetScope(bad)) << bad;
}

TEST(PendingReset, RequestWritesTheNameAndPeekReadsItBack) {
    TempDir tmp;
    ASSERT_TRUE(PendingReset::Request(tmp.path(), ResetScope::History));
    EXPECT_EQ(read_text(tmp / "pending-reset.txt"), "History");
    EXPECT_EQ(PendingReset::Peek(tmp.path()), ResetScope::History);
    // A lower-case name is no scope, so Peek gives the same empty answer as for a missing file.
    reset_write_text(tmp / "pending-reset.txt", "settings");
    EXPECT_FALSE(PendingReset::Peek(tmp.path()));
    fs::remove(tmp / "pending-reset.txt");
    EXPECT_FALSE(PendingReset::Peek(tmp.path()));
}

TEST(PendingReset, AnUnknownRequestChangesNothingAndStays) {
    Folder f;
    reset_write_text(f.root / "pending-reset.txt", "settings");
    // The empty result alone does not tell a finished reset from an ignored request, so the checks
    // below look at the request file and the data.
    EXPECT_TRUE(PendingReset::Apply(f.paths).empty());
    EXPECT_EQ(read_text(f.root / "pending-reset.txt"), "settings");
    EXPECT_TRUE(fs::exists(f.root / "window.json"));
    EXPECT_TRUE(fs::exists(f.root / "sessions"));
}

TEST(StateReset, SettingsRemovesTheSettingsFilesAndThePortableSecrets) {
    Folder f;
    EXPECT_TRUE(StateReset::Apply(f.paths, ResetScope::Settings, f.seams()).empty());
    for (auto name : StateReset::SettingsFiles()) EXPECT_FALSE(fs::exists(f.root / name)) << name;
    // In portable mode the secrets are files in the data folder, and a settings reset takes them
    // too; a history reset leaves them.
    EXPECT_FALSE(fs::exists(f.root / "secrets.dat"));
    EXPECT_FALSE(fs::exists(f.root / "secrets.json"));
    EXPECT_TRUE(fs::exists(f.root / "sessions" / "p1"));
    EXPECT_TRUE(fs::exists(f.root / "usage.sqlite"));
    EXPECT_TRUE(fs::exists(f.home / "code" / kAgentA));
}

TEST(StateReset, HistoryRemovesSessionsDraftsDatabasesAndAgentSessionsAndMarksTheHostHistory) {
    Folder f;
    EXPECT_TRUE(StateReset::Apply(f.paths, ResetScope::History, f.seams()).empty());
    EXPECT_FALSE(fs::exists(f.root / "sessions"));
    EXPECT_FALSE(fs::exists(f.root / "drafts"));
    for (auto database : StateReset::HistoryDatabases())
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_FALSE(fs::exists(f.root / (std::string(database) + suffix)))
                << database << suffix;
    EXPECT_FALSE(fs::exists(f.home / "code" / kAgentA));
    EXPECT_FALSE(fs::exists(f.home / "code" / kAgentB));
    // Not an agent id of ours, and an id that would leave the folder, are left alone.
    EXPECT_TRUE(fs::exists(f.home / "code" / "other"));
    EXPECT_EQ(read_text(f.outside / "keep.txt"), "mine");
    EXPECT_EQ(read_text(f.root / "history-reset.marker"), "1");
    EXPECT_TRUE(fs::exists(f.root / "automation.sqlite"));
    EXPECT_TRUE(fs::exists(f.root / "window.json"));
    EXPECT_TRUE(fs::exists(f.root / "secrets.dat"));
}

TEST(StateReset, HistoryWithoutTheAutomationDatabaseWritesNoMarker) {
    Folder f;
    // Same folder as before except for this one file, so a missing marker can only come from its
    // absence.
    fs::remove(f.root / "automation.sqlite");
    EXPECT_TRUE(StateReset::Apply(f.paths, ResetScope::History, f.seams()).empty());
    EXPECT_FALSE(fs::exists(f.root / "history-reset.marker"));
}

TEST(StateReset, EverythingKeepsOnlyTheKeptNamesInAnyCaseAndNeverFollowsLinks) {
    Folder f;
    reset_write_text(f.root / "pending-reset.txt", "Everything");
    EXPECT_TRUE(PendingReset::Apply(f.paths).empty());
    // The request file is not in the list either, so a completed reset consumes it. Sorting is by
    // character value, which puts HOST.JSON before the lower-case names.
    EXPECT_EQ(reset_names_in(f.root),
              (std::vector<std::string>{"HOST.JSON", "connect.lock", "versions"}));
    EXPECT_TRUE(fs::exists(f.root / "versions" / "v1" / "x"));
    EXPECT_EQ(read_text(f.outside / "keep.txt"), "mine");
}

TEST(StateReset, ALinkedSessionsFolderIsRemovedAsALink) {
    Folder f;
    // The real folder has to go first, because a link cannot be created where an entry already
    // exists.
    fs::remove_all(f.root / "sessions");
    reset_write_text(f.outside / "sessions" / "s" / "session.json",
                     std::string(R"({"AgentId":")") + kAgentA + "\"}");
    fs::create_directory_symlink(f.outside / "sessions", f.root / "sessions");
    EXPECT_TRUE(StateReset::Apply(f.paths, ResetScope::History, f.seams()).empty());
    // symlink_status looks at the link itself; a plain exists follows it and would also report
    // false for a link left behind with its target deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.root / "sessions")));
    EXPECT_TRUE(fs::exists(f.outside / "sessions" / "s" / "session.json"));
}

TEST(StateReset, AnEntryTheSystemRefusesIsReportedAndTheResetGoesOn) {
    Folder f;
    // Declared after the Folder, so it is destroyed before the temporary folder is.
    test_support::Undeletable kept(f.root / "sessions" / "p1" / "s1" / "session.json");
    if (!kept.held()) GTEST_SKIP() << "no way to keep a file from root here";
    const auto failures = StateReset::Apply(f.paths, ResetScope::History, f.seams());
    ASSERT_FALSE(failures.empty());
    // The failure names the top entry, sessions, not the file deep inside it that could not be
    // deleted.
    EXPECT_EQ(failures.front(), (f.root / "sessions").string());
    EXPECT_FALSE(fs::exists(f.root / "drafts"));
    EXPECT_FALSE(fs::exists(f.root / "usage.sqlite"));
}

TEST(StateReset, ProviderKeySlotsAreThe32HexValuesOfBothFiles) {
    TempDir tmp;
    // Of these entries only two slots count: 1234 is too short, the number 5 is passed over in
    // favour of the KeySlot beside it, and "x" is not an object.
    reset_write_text(
        tmp / "providers.json",
        R"({"connections":[{"keySlot":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},{"KeySlot":"1234"},)"
        R"({"keySlot":5,"KeySlot":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},"x"]})");
    reset_write_text(
        tmp / "provider-key-change.json",
        R"({"Old":"cccccccccccccccccccccccccccccccc","new":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})");
    // The value starting with a stands in both files but is listed once, which leaves three.
    EXPECT_EQ(StateReset::ProviderKeySlots(tmp.path()),
              (std::vector<std::string>{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                                        "cccccccccccccccccccccccccccccccc"}));
    // A broken providers.json does not hide the other file: its two values, c and a, still come
    // back.
    reset_write_text(tmp / "providers.json", "{broken");
    EXPECT_EQ(StateReset::ProviderKeySlots(tmp.path()).size(), 2u);
}

// A store that remembers what it was asked to delete.
class RecordingStore final : public IPlatformSecretStore {
  public:
    std::vector<std::string> deleted;
    bool refuse = false;
    SecretStoreResult<SecretMap> Load() override { return SecretMap{}; }
    SecretStoreResult<void> Save(const SecretMap&) override { return {}; }
    SecretStoreResult<bool> Delete(std::string_view name) override {
        // Refusal comes before recording, so deleted holds only names whose deletion was reported
        // as done.
        if (refuse)
            return std::unexpected(
                SecretStoreException{"secrets.dat", "Secret store is corrupt.", {}});
        deleted.emplace_back(name);
        return true;
    }
};

TEST(StateReset, ProviderSecretsGoOnlyInTheProfileLayoutAndNotWithHistory) {
    Folder f;
    reset_write_text(f.root / "providers.json",
                     R"({"connections":[{"keySlot":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})");
    auto store = std::make_shared<RecordingStore>();
    auto seams = f.seams();
    // Returns the shared pointer the test also holds, so deleted can be read and refuse changed
    // between resets.
    seams.SecretStore = [&] { return store; };
    StateReset::Apply(f.paths, ResetScope::Settings, seams);
    EXPECT_TRUE(store->deleted.empty());

    // Only the mode differs from the portable run above, so the mode alone decides whether the
    // store is asked.
    TovPaths profile = f.paths;
    profile.Mode = TovMode::Profile;
    // Written again before each further run, so that the slot is there to be read whatever the
    // earlier reset removed.
    reset_write_text(f.root / "providers.json",
                     R"({"connections":[{"keySlot":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})");
    StateReset::Apply(profile, ResetScope::History, seams);
    EXPECT_TRUE(store->deleted.empty());
    StateReset::Apply(profile, ResetScope::Settings, seams);
    // The secret's name is tov-connection- followed by the slot. The list holds one entry, so the
    // portable and history runs added nothing.
    EXPECT_EQ(store->deleted,
              std::vector<std::string>{"tov-connection-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"});

    reset_write_text(f.root / "providers.json",
                     R"({"connections":[{"keySlot":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]})");
    store->refuse = true;
    // A store that refuses is reported under a fixed label, not as a path like the failures of
    // files.
    EXPECT_EQ(StateReset::Apply(profile, ResetScope::Settings, seams),
              std::vector<std::string>{"provider-secrets"});
}

TEST(SessionRetention, LoadsNinetyWithoutAFileAndZeroForAValueNotAllowed) {
    TempDir tmp;
    // A missing file gives 90, while a file that is present but holds 14 or cannot be parsed gives
    // 0; the two cases must stay distinct.
    EXPECT_EQ(SessionRetention::Load(tmp.path()).days, 90);
    ASSERT_TRUE(SessionRetention::Save(tmp.path(), {30}));
    EXPECT_EQ(SessionRetention::Load(tmp.path()).days, 30);
    reset_write_text(tmp / "retention.json", R"({"days":14})");
    EXPECT_EQ(SessionRetention::Load(tmp.path()).days, 0);
    reset_write_text(tmp / "retention.json", "nonsense");
    EXPECT_EQ(SessionRetention::Load(tmp.path()).days, 0);
    auto refused = SessionRetention::Save(tmp.path(), {14});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("Days"), std::string::npos);
    // The refused value must not touch the disk: the earlier text is still there, so the check
    // comes before any write.
    EXPECT_EQ(read_text(tmp / "retention.json"), "nonsense");
}

}  // namespace
}  // namespace brelk::desktop
