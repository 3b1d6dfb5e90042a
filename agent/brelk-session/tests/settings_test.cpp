/*
 * Checks the session's stored settings, its archive reference, the workspace index and the run
 * limits, mostly by comparing exact file contents and message texts. The settings tests follow one
 * order: open_session_json takes the lock, read_session_settings fills a document through that
 * handle, helpers edit it and raise its dirty flag, and save_session_settings writes it back. The
 * remaining tests call single functions on hand-made directories or on plain values.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brelk/session/archive.hpp"
#include "brelk/session/run_limits.hpp"
#include "brelk/session/session_files.hpp"
#include "session_support.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing;

// Sets access and modification time together, splitting the nanosecond count into seconds and
// remainder: 1,500,000,000 ns becomes 1 s and 500,000,000 ns. A symbolic link gets the time itself
// instead of its target. A failed ASSERT returns from this helper only, not from the calling test.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(SessionJson, NewDocumentIsWrittenInPlaceUnderTheLock) {
    TempDir tmp;
    auto file = session_files::open_session_json(tmp.path());
    ASSERT_TRUE(file);
    // The two flags are the defaults for readOnly and archive, used because the document is new.
    // Filling them in makes it dirty, so it gets saved.
    auto s = session_files::read_session_settings(*file, tmp / "session.json", true, false);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->dirty);
    // The title is the prompt's first line, and it is both returned and stored.
    EXPECT_EQ(session_files::session_metadata(*s, "/work/repo", "first line\nsecond", false, false),
              "first line");
    ASSERT_TRUE(session_files::save_session_settings(*s, *file));
    EXPECT_EQ(
        slurp(tmp / "session.json"),
        R"({"archive":false,"isSubagent":false,"readOnly":true,"title":"first line","workspace":"/work/repo"})");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "session.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same values again write nothing.
    session_files::session_metadata(*s, "/work/repo", "first line", false, false);
    EXPECT_FALSE(s->dirty);
    // A shorter document cuts the file; unknown keys are kept.
    s->doc["extra"] = 1;
    s->doc["title"] = "t";
    // Editing doc directly bypasses the helpers that track changes, so the flag is raised by hand.
    s->dirty = true;
    ASSERT_TRUE(session_files::save_session_settings(*s, *file));
    // The defaults are now the reverse of the stored values, so a true read_only can only have
    // come from the file.
    auto again = session_files::read_session_settings(*file, tmp / "session.json", false, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->doc["extra"], 1);
    EXPECT_TRUE(again->read_only);  // stored values win
}

TEST(SessionJson, SecondOpenerSeesInUse) {
    TempDir tmp;
    auto file = session_files::open_session_json(tmp.path());
    ASSERT_TRUE(file);
    // Another open file description in this process.
    auto second = session_files::open_session_json(tmp.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::Conflict);
    EXPECT_TRUE(session_files::session_in_use(tmp.path()));
    // A real second process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors and exit handlers. A normal exit
    // would run TempDir's cleanup and the test framework's own in the child while the parent still
    // needs them.
    if (child == 0) ::_exit(session_files::session_in_use(tmp.path()) ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Releasing ends the claim while the handle is still in scope, so the next check can't pass
    // merely because the object was destroyed.
    file->release();
    EXPECT_FALSE(session_files::session_in_use(tmp.path()));
}

// Only a new document takes the defaults. In an existing one both keys must be present as
// booleans: the string "true" counts as missing, and so does an absent archive key, although
// defaults are passed in.
TEST(SessionJson, ReadErrors) {
    TempDir tmp;
    const auto path = tmp / "session.json";
    struct Case {
        std::string content, error;
    };
    const Case cases[] = {
        {"null", "Invalid session settings in " + path.string() + ": Expected an object."},
        {"[1]", "Invalid session settings in " + path.string() + ": Expected an object."},
        {"{\"readOnly\":true}", "Missing readOnly or archive in " + path.string() + "."},
        {"{\"readOnly\":true,\"archive\":\"true\"}",
         "Missing readOnly or archive in " + path.string() + "."},
    };
    for (const auto& c : cases) {
        spit(path, c.content);
        // The handle lives for one iteration. If it outlived the loop body, the next open would
        // report a conflict.
        auto file = session_files::open_session_json(tmp.path());
        ASSERT_TRUE(file);
        auto r = session_files::read_session_settings(*file, path, false, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    spit(path, "{bad");
    auto file = session_files::open_session_json(tmp.path());
    // Only the start of the message is compared, leaving the parser's own wording free to vary.
    EXPECT_TRUE(session_files::read_session_settings(*file, path, false, true)
                    .error()
                    .message.starts_with("Invalid session settings in " + path.string() + ": "));
}

// Writing the same fork keys twice must not mark the document dirty. A key of blanks counts as no
// key: the stored cacheKey is erased, and that removal is itself a change, so dirty goes up again.
TEST(SessionJson, ForkKeys) {
    session_files::SessionSettings s;
    session_files::write_fork_keys(s, std::string("key"), true);
    EXPECT_EQ(s.doc, json({{"allowParallelReads", true}, {"cacheKey", "key"}, {"forked", true}}));
    s.dirty = false;
    session_files::write_fork_keys(s, std::string("key"), true);
    EXPECT_FALSE(s.dirty);
    session_files::write_fork_keys(s, std::string("  "), true);
    EXPECT_FALSE(s.doc.contains("cacheKey"));
    EXPECT_TRUE(s.dirty);
}

TEST(Title, FirstLineFirstEightyScalars) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += "\xD0\xB6";  // two bytes, one scalar
    // The limit counts characters, not bytes: 80 two-byte letters are 160 bytes. Cutting at 80
    // bytes would keep only 40 letters.
    EXPECT_EQ(session_files::title_from_text(line), line.substr(0, 160));
    // A text that starts with a line feed has an empty first line, and the second line is not used
    // instead. Below, a leading space is kept while the carriage return is dropped.
    EXPECT_EQ(session_files::title_from_text("\nrest"), "");
    EXPECT_EQ(session_files::title_from_text(" a\r\nb"), " a");
}

TEST(SessionDir, PlainFilesOnlyAndAge) {
    TempDir tmp;
    fs::create_directories(tmp / "s/scratch");
    spit(tmp / "s/session.json", "{}");
    spit(tmp / "s/scratch/messages.json", "[]");
    EXPECT_TRUE(session_files::is_session_dir(tmp / "s"));
    fs::create_directories(tmp / "t");
    spit(tmp / "t/session.json", "{}");
    // Both files can be reached under "t", but through a linked scratch folder, and that is enough
    // to refuse the directory.
    fs::create_directory_symlink(tmp / "s/scratch", tmp / "t/scratch");
    EXPECT_FALSE(session_files::is_session_dir(tmp / "t"));
    EXPECT_EQ(archive::check_context(tmp / "t", tmp / "t/scratch/messages.json").error().message,
              "Каталог или файл контекста является ссылкой: " + (tmp / "t/scratch").string());

    spit(tmp / "s/events.jsonl", "");
    const auto now = std::chrono::system_clock::now();
    // 10.5 days is 907,200 seconds, which falls between the two limits tested below.
    const auto old = now - std::chrono::seconds(static_cast<long>(10.5 * 86400));
    set_mtime(tmp / "s/events.jsonl", old);
    // The conversation file is made 12.5 days old, and session.json was written just now. Being
    // older than 10 days but not 11 therefore shows that the age comes from the 10.5 days of
    // events.jsonl.
    set_mtime(tmp / "s/scratch/messages.json", old - std::chrono::hours(48));
    EXPECT_TRUE(session_files::is_older_than(tmp / "s", now, 10));
    EXPECT_FALSE(session_files::is_older_than(tmp / "s", now, 11));
    fs::create_directories(tmp / "u");
    fs::create_symlink(tmp / "s/session.json", tmp / "u/session.json");
    EXPECT_FALSE(session_files::is_older_than(tmp / "u", now, 0));  // nothing plain to date it by
}

// A missing reference file and a reference to a missing folder both give a plain false. Only a
// reference that is itself a link is an error. The first reference ends in a line feed and the
// next does not, so the reader must accept both.
TEST(Archive, ReferenceAndContextCheck) {
    TempDir tmp;
    fs::create_directories(tmp / "s/scratch");
    fs::create_directories(tmp / "archived");
    EXPECT_FALSE(archive::archive_reference(tmp / "s").value());
    spit(tmp / "s/.brelk-tov-archive", (tmp / "archived").string() + "\n");
    EXPECT_TRUE(archive::archive_reference(tmp / "s").value());
    spit(tmp / "s/.brelk-tov-archive", (tmp / "deleted").string());
    EXPECT_FALSE(archive::archive_reference(tmp / "s").value());
    fs::remove(tmp / "s/.brelk-tov-archive");
    fs::create_symlink(tmp / "archived", tmp / "s/.brelk-tov-archive");
    EXPECT_EQ(archive::archive_reference(tmp / "s").error().message,
              "Archive reference is a link: " + (tmp / "s/.brelk-tov-archive").string());

    // An empty session.json is reported as missing metadata. With valid settings the check moves
    // on to the messages, where an empty array fails and a system message plus a user task is the
    // smallest accepted history.
    spit(tmp / "s/session.json", "");
    EXPECT_EQ(archive::check_context(tmp / "s", tmp / "s/scratch/messages.json").error().message,
              "Нет метаданных контекста.");
    spit(tmp / "s/session.json", "{\"readOnly\":false,\"archive\":true}");
    spit(tmp / "s/scratch/messages.json", "[]");
    EXPECT_EQ(archive::check_context(tmp / "s", tmp / "s/scratch/messages.json").error().message,
              "Expected the original system message and user task.");
    spit(tmp / "s/scratch/messages.json",
         R"([{"role":"system","content":"S"},{"role":"user","content":"T"}])");
    EXPECT_TRUE(archive::check_context(tmp / "s", tmp / "s/scratch/messages.json"));
}

TEST(SessionIndex, WalksMatchingWorkspaces) {
    session_files::SessionIndex index;
    index.entries = {{"a", "/Work/Repo", "", "", false},
                     {"b", "/other", "", "", false},
                     {"c", "/work/repo", "", "", false}};
    std::size_t pos = 0;
    std::vector<std::string> found;
    // next_in_workspace moves pos past the entry it returns, so the loop ends with a null pointer,
    // and pos must be reset before another walk. Workspaces are compared without regard to case,
    // which is why "/Work/Repo" matches; nullopt matches all three entries.
    while (const auto* e = index.next_in_workspace(pos, std::string("/work/repo")))
        found.push_back(e->id);
    EXPECT_EQ(found, (std::vector<std::string>{"a", "c"}));
    pos = 0;
    found.clear();
    while (const auto* e = index.next_in_workspace(pos, std::nullopt)) found.push_back(e->id);
    EXPECT_EQ(found.size(), 3u);
}

TEST(RunLimits, TextsAndBounds) {
    const std::string budget =
        "Budgets must be positive. Maximum session duration is 2147483 seconds.";
    struct Case {
        run_limits::RunLimits limits;
        std::string error;
    };
    // Unset and zero differ: {} means no limit and passes, while an explicit 0 is refused. The
    // first row has both a blank name and zero budgets and expects the name error, so the name is
    // checked first. 2147483 seconds is accepted and 2147484 is not.
    const std::vector<Case> cases = {
        {{"  ", 0, 0, 0}, "A model name is required."},
        {{"m", {}, 2147483u, {}}, ""},
        {{"m", {}, 2147484u, {}}, budget},
        {{"m", {}, 0u, {}}, budget},
        {{"m", 0, {}, {}}, budget},
        {{"m", {}, {}, 0}, budget},
        {{"m", 5, 10u, 1000}, ""},
    };
    for (const auto& c : cases) {
        const auto r = run_limits::check_run_limits(c.limits);
        EXPECT_EQ(r ? std::string() : r.error(), c.error);
    }
}

TEST(RunLimits, PendingNotice) {
    // A finished task's text is returned as it is, even though t2 is still running; the reminder
    // about running tasks is built only when there is no such text.
    EXPECT_EQ(run_limits::pending_notice(std::string("task t1 finished"), {{"t2", "x", 1, "{}"}}),
              "task t1 finished");
    EXPECT_FALSE(run_limits::pending_notice(std::nullopt, {}));
    // The command is squeezed onto one line, so "npm  run\ndev" becomes "npm run dev", and 12.6
    // seconds is rounded to 13.
    EXPECT_EQ(run_limits::pending_notice(std::nullopt,
                                         {{"t2", "npm  run\ndev", 12.6, "{\"taskId\":\"t2\"}"}}),
              "[Brelk Code notification] Background task t2 (npm run dev) is still running (13s) "
              "while this session is "
              "waiting to finish. Wait if you still need it, or cancel it with action:cancel "
              "before giving your final "
              "answer: {\"taskId\":\"t2\"}");
    // Of 130 characters the first 120 are kept and an ellipsis is added after them, so the result
    // is longer than 120.
    const auto long_preview = run_limits::one_line_preview(std::string(130, 'x'));
    EXPECT_EQ(long_preview, std::string(120, 'x') + "…");
}

}  // namespace
}  // namespace brelk::session
