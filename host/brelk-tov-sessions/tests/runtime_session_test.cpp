// The session's queue, questions, hook runs, queued files and history import start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "brelk/platform/hash.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/runtime_hook_runs.hpp"
#include "brelk/tov_sessions/session_state.hpp"
#include "runtime_test_support.hpp"

namespace brelk::sessions::runtime {
namespace {

namespace fs = std::filesystem;
using namespace sessions::testing;
using ::testing::ElementsAre;

// The stream is a temporary and closes at the end of the statement, so the content is on file when
// this returns. The parent folder has to exist, since a failed open goes unnoticed here.
void touch(const fs::path& path, std::string_view content = "x") { std::ofstream(path) << content; }

// Directory iteration has no fixed order, so the names are sorted before tests compare them. Links
// are listed by their own name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Each hash becomes one attachment, and all of them share the name "f.png", so tests tell them
// apart by hash alone.
tov::PendingMessage message(std::string key, std::vector<std::string> hashes = {}) {
    tov::PendingMessage m;
    m.key = std::move(key);
    for (auto& h : hashes) m.attachments.push_back({"f.png", std::move(h)});
    return m;
}

tov::DraftAttachment draft(std::string name, std::string content) {
    return {std::move(name), tov::codec::Bytes(content.begin(), content.end())};
}

// The folder is declared before the handle because members are built in that order: the session
// opens inside it, and it outlives the handle on destruction.
class SessionTest : public ::testing::Test {
  protected:
    SessionTest()
        : recorded(std::make_shared<Recorded>()),
          handle(Session::open(session_view(), tmp / "s1"), recording_environment(recorded)) {}
    test_support::TempDir tmp{"runtime-session"};
    std::shared_ptr<Recorded> recorded;
    SessionHandle handle;
};

TEST_F(SessionTest, QueueEditing) {
    auto s = handle.lock();
    // The key "a" appears twice on purpose. Index 4 is just past the end and changes nothing,
    // index 1 takes out "b", and removing by key drops both "a" entries, which leaves "c".
    s->view.pending = {message("a"), message("b"), message("a"), message("c")};
    EXPECT_TRUE(s->is_busy());
    EXPECT_FALSE(s->take_queued_at(4).has_value());
    EXPECT_EQ(s->view.pending.size(), 4u);
    EXPECT_EQ(s->take_queued_at(1)->key, "b");
    s->remove_queued_by_key("a");
    ASSERT_EQ(s->view.pending.size(), 1u);
    EXPECT_EQ(s->view.pending[0].key, "c");
    s->in_flight_requests["c"] = 3;
    EXPECT_TRUE(s->is_in_flight("c"));
    EXPECT_FALSE(s->is_in_flight("a"));
    // Clearing the queue does not touch requests in flight, so the session stays busy until those
    // are gone too.
    s->clear_queue();
    EXPECT_TRUE(s->view.pending.empty());
    EXPECT_TRUE(s->is_busy());
    s->in_flight_requests.clear();
    EXPECT_FALSE(s->is_busy());
}

TEST_F(SessionTest, PruningKeepsReferencedFilesOfAnyCase) {
    const fs::path folder = tmp / "s1" / "queued-files";
    fs::create_directories(folder);
    // The file name is in lower case while the queued message below refers to it in upper case, so
    // the comparison has to ignore case.
    const std::string kept(64, 'a');
    const std::string retry(64, 'b');
    touch(folder / kept);
    touch(folder / retry);
    touch(folder / std::string(64, 'c'));
    // The link's target does not exist. Pruning leaves the link alone even though no message
    // refers to it.
    fs::create_symlink(tmp / "elsewhere", folder / "link");
    auto s = handle.lock();
    s->view.pending = {message("m", {std::string(64, 'A')})};
    // The message kept for a retry protects its files just as the queue does, and only the file of
    // "c" characters has no reference.
    s->view.retry_message = message("r", {retry});
    s->prune_queued_files();
    EXPECT_THAT(names_in(folder), ElementsAre(kept, retry, "link"));
    // A leftover link would keep the folder from becoming empty, and an emptied folder is removed
    // as a whole.
    fs::remove(folder / "link");
    s->view.pending.clear();
    s->view.retry_message.reset();
    s->prune_queued_files();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(QueuedFilePath, ReferencesAndLinks) {
    test_support::TempDir tmp("queued-path");
    const std::string ref(64, 'F');
    // The path is returned although no such file exists, and the reference keeps its upper case.
    EXPECT_EQ(*session_state::queued_file_path(tmp.path(), ref), tmp / ref);
    // One character too few, one too many, and the right length with a letter that is not
    // hexadecimal.
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"})
        EXPECT_EQ(session_state::queued_file_path(tmp.path(), bad).error().message,
                  "Invalid attachment reference.");
    // The link points to nothing, so the refusal has to come from looking at the entry itself and
    // not at its target.
    fs::create_symlink(tmp / "x", tmp / ref);
    EXPECT_EQ(session_state::queued_file_path(tmp.path(), ref).error().message,
              "Invalid file reference.");
    // A folder reached through a link is refused as well, even for a reference that has no entry
    // in it.
    fs::create_directory_symlink(tmp.path(), tmp / "linked");
    EXPECT_EQ(session_state::queued_file_path(tmp / "linked", std::string(64, '0')).error().message,
              "Invalid file reference.");
}

TEST(StageAttachments, EqualContentsAreOneFile) {
    test_support::TempDir tmp("stage");
    const fs::path folder = tmp / "s" / "queued-files";
    // Not even the parent folder exists yet, so staging has to create both levels.
    const std::vector<tov::DraftAttachment> files{draft("a.png", "same"), draft("b.png", "same"),
                                                  draft("c.pdf", "other")};
    const auto refs = session_state::stage_attachments(folder, files);
    ASSERT_TRUE(refs.has_value()) << refs.error().message;
    ASSERT_EQ(refs->size(), 3u);
    // References and file names use the SHA-256 of the content in upper case, while the expected
    // value is converted here before comparing.
    std::string hash = platform::sha256_hex("same");
    std::ranges::transform(hash, hash.begin(),
                           [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ((*refs)[0], (tov::QueuedAttachment{"a.png", hash}));
    EXPECT_EQ((*refs)[1].hash, hash);
    // Three attachments with two different contents make two files, and each reference keeps its
    // own display name.
    EXPECT_EQ(names_in(folder).size(), 2u);
    std::ifstream in(folder / hash);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "same");
    // Staged files are readable and writable by their owner only.
    EXPECT_EQ(fs::status(folder / hash).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StageAttachments, RefusalsBeforeAnythingIsWritten) {
    test_support::TempDir tmp("stage");
    const fs::path folder = tmp / "queued-files";
    std::vector<tov::DraftAttachment> many;
    // Names and contents all differ, so merging equal files cannot bring the 17 down and the
    // number alone causes the refusal.
    for (int i = 0; i < 17; ++i)
        many.push_back(draft("f" + std::to_string(i) + ".png", "x" + std::to_string(i)));
    EXPECT_FALSE(session_state::stage_attachments(folder, many).has_value());
    EXPECT_FALSE(fs::exists(folder));
    // The good file comes first: were each one written as soon as it was checked, "ok.png" would
    // be left behind when "a/b.png" is refused.
    const std::vector<tov::DraftAttachment> nested{draft("ok.png", "1"), draft("a/b.png", "2")};
    EXPECT_EQ(session_state::stage_attachments(folder, nested).error().message,
              "Invalid file name.");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(
        session_state::stage_attachments(folder, std::vector{draft("x.exe", "1")}).has_value());
    // An empty list is a success with no references, not a refusal.
    EXPECT_TRUE(session_state::stage_attachments(folder, {})->empty());
}

TEST_F(SessionTest, RowStatusIsSetOnce) {
    auto s = handle.lock();
    const std::int32_t row = s->add_feed_row("permission", "ls\n/work\n");
    // The question carries the index of its row, which is how settling it finds the status to set.
    tov::Permission q{"p", "ls", "/work", "", row, std::nullopt, true};
    s->view.question = q;
    s->view.state = "requires_action";
    s->settle_question(q, "allow-once", "running");
    EXPECT_EQ(s->view.state, "running");
    EXPECT_FALSE(s->view.question.has_value());
    EXPECT_FALSE(s->set_row_status(q, "withdrawn"));
    // The same question is settled again after it has left the view. The state must stay, as it
    // may belong to something newer, and the row keeps "allow-once".
    s->view.state = "requires_action";
    s->settle_question(q, "reject-once", "idle");
    EXPECT_EQ(s->view.state, "requires_action");
    EXPECT_EQ(s->feed->read_rows(row, 1)[0].status, "allow-once");
    // Row 9 is not in the feed, which gives false as a row with a status does.
    q.row = 9;
    EXPECT_FALSE(s->set_row_status(q, "x"));
}

TEST_F(SessionTest, HookRunsEndFailAndWithdraw) {
    const feed_db::HookDetails detail{"review", 1, 3};
    // Each run gets a new generation under the lock, and the calls below pass it along so that a
    // run that has been replaced cannot change the session.
    const auto start_run = [&] {
        auto s = handle.lock();
        s->view.active_hook_name = "review";
        s->view.state = "running_hook";
        s->view.live_phase = "p";
        return ++s->hook_generation;
    };
    std::uint32_t generation = start_run();
    // The third argument tells whether the run was cancelled: false ends it without a row, true
    // adds a "cancelled" row.
    end_hook_run(handle, generation, false, detail);
    EXPECT_EQ(snapshot_view(handle).count, 0);
    EXPECT_EQ(snapshot_view(handle).state, "idle");
    EXPECT_FALSE(snapshot_view(handle).active_hook_name.has_value());

    generation = start_run();
    end_hook_run(handle, generation + 1, true, detail);  // outdated: ignored
    EXPECT_EQ(snapshot_view(handle).state, "running_hook");
    end_hook_run(handle, generation, true, detail);
    auto rows = handle.lock()->feed->read_rows(0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "hook");
    EXPECT_EQ(rows[0].status, "cancelled");
    EXPECT_EQ(rows[0].hook_name, "review");
    EXPECT_TRUE(rows[0].timestamp.has_value());

    generation = start_run();
    // A failure adds a row of its own after the cancelled one, so the finished mark points to
    // index 1.
    fail_hook_run(handle, generation, "Hook not found.", detail);
    const tov::SessionView v = snapshot_view(handle);
    EXPECT_EQ(v.state, "idle");
    EXPECT_EQ(v.finished->reason, "error");
    EXPECT_EQ(v.finished->row, 1);
    EXPECT_EQ(handle.lock()->feed->read_rows(1, 1)[0].text, "Hook not found.");

    generation = start_run();
    {
        auto s = handle.lock();
        const std::int32_t row = s->add_feed_row("permission", "x\ny\n");
        s->hook_question =
            HookQuestion{tov::Permission{"q1", "x", "y", "", row, std::nullopt, true}, {}};
        s->view.state = "requires_action";
    }
    // The generation is right but the question id is not, so the open question stays. Only "q1" is
    // withdrawn, and the run then goes on as "running_hook".
    withdraw_hook_question(handle, generation, "q2");
    EXPECT_EQ(snapshot_view(handle).state, "requires_action");
    withdraw_hook_question(handle, generation, "q1");
    EXPECT_EQ(snapshot_view(handle).state, "running_hook");
    EXPECT_EQ(handle.lock()->feed->read_rows(2, 1)[0].status, "withdrawn");
    // The result tells whether a run was there to stop, so the second call gives false.
    EXPECT_TRUE(handle.lock()->stop_hook_run());
    EXPECT_EQ(snapshot_view(handle).state, "idle");
    EXPECT_FALSE(handle.lock()->stop_hook_run());
}

TEST_F(SessionTest, HistoryImportStart) {
    const fs::path replaying = tmp / "s1" / "replaying";
    fs::create_directories(replaying);
    // Leftover feed files alone do not block an import: they are cleared away at the start.
    touch(replaying / "feed.sqlite-wal");
    touch(replaying / "feed.jsonl");
    ASSERT_TRUE(handle.lock()->begin_history_import().has_value());
    EXPECT_TRUE(handle.lock()->is_active());
    handle.lock()->clear_history_import();
    // An abandoned import is cleaned by the next one.
    ASSERT_TRUE(handle.lock()->begin_history_import().has_value());
    handle.lock()->clear_history_import();

    // A file that is not part of a feed makes the import refuse the whole directory, and no import
    // is left half started in the session.
    touch(replaying / "notes.txt");
    auto refused = handle.lock()->begin_history_import();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "The history import directory is in use.");
    EXPECT_EQ(refused.error().code, 0);
    EXPECT_FALSE(handle.lock()->history_import.has_value());

    fs::remove_all(replaying);
    const fs::path target = tmp / "target";
    fs::create_directory(target);
    // A link in place of the directory is refused although its target is empty, and nothing may be
    // written through it.
    fs::create_directory_symlink(target, replaying);
    EXPECT_EQ(handle.lock()->begin_history_import().error().message,
              "The history import directory is in use.");
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(SessionTest, RetryMessageRepairFromTheFailedRound) {
    const std::string hash(64, 'A');
    {
        // The block ends the lock before the calls below take it again. Row 0 is the user's
        // message, row 1 the failure that failed_row points to.
        auto s = handle.lock();
        FeedRow user = FeedRow::make("user", "[image] describe it");
        user.key = "agent-msg-1";
        user.images = std::vector<FeedImage>{{"f.png", hash, 8}};
        s->feed->append(user);
        s->add_feed_row("end", "boom", "error");
        s->view.failed_row = 1;
    }
    tov::PendingMessage retry = message("k", {hash});
    retry.text = "describe it";
    retry.already_in_feed = true;
    // The staged file is missing, so the attachments are replaced by the key of the failed round's
    // user row. That row counts as the same message because its text without the "[image]" mark
    // and its image hash match the retry.
    const auto rebuilt = session_state::restore_retry_attachments(*handle.lock(), retry);
    EXPECT_EQ(rebuilt.source_message_id, "agent-msg-1");
    EXPECT_TRUE(rebuilt.attachments.empty());
    EXPECT_EQ(rebuilt.key, "k");

    // Staged files still there: unchanged.
    fs::create_directories(tmp / "s1" / "queued-files");
    touch(tmp / "s1" / "queued-files" / hash);
    EXPECT_EQ(session_state::restore_retry_attachments(*handle.lock(), retry), retry);
    // The file is removed again so that the changed text is the only reason left for returning the
    // message unchanged.
    fs::remove(tmp / "s1" / "queued-files" / hash);
    // Another text: unchanged.
    retry.text = "something else";
    EXPECT_EQ(session_state::restore_retry_attachments(*handle.lock(), retry), retry);
}

}  // namespace
}  // namespace brelk::sessions::runtime
