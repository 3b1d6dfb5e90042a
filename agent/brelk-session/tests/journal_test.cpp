/*
 * Checks the event journal against real files: one JSON event per line, ids that rise by one, and
 * a file that can be taken up again after its writer died. Most tests put text on disk, open a
 * Journal on it, call resume or append_event, and compare the exact bytes afterwards. The
 * ".pending" file beside the journal matters to resume: with it, a torn last event is cut away;
 * without it, the same tail is an error. The closing test kills real writers part way through to
 * check these rules together.
 */
#include "brelk/session/journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "brelk/test_support/crash_support.hpp"
#include "temp_dir.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test_support::kill_writer_after;
using testing::TempDir;

using testing::slurp;
using testing::spit;

TEST(Journal, FirstEventsAreNumberedFromOneAndWrittenExactly) {
    TempDir tmp;
    {
        journal::Journal j(tmp / "events.jsonl");
        EXPECT_EQ(
            journal::append_event(j, "message", json{{"role", "system"}, {"content", "s"}}).value(),
            1u);
        EXPECT_EQ(
            journal::append_event(j, "message", json{{"role", "user"}, {"content", "hi"}}).value(),
            2u);
        // The members of data come out sorted by key, so content precedes role although role was
        // given first. The outer id, kind and data keep their own fixed order, which is not
        // alphabetical.
        EXPECT_EQ(
            slurp(tmp / "events.jsonl"),
            "{\"id\":1,\"kind\":\"message\",\"data\":{\"content\":\"s\",\"role\":\"system\"}}\n"
            "{\"id\":2,\"kind\":\"message\",\"data\":{\"content\":\"hi\",\"role\":\"user\"}}\n");
        // All nine permission bits are compared, so a bit for group or others fails the test as
        // surely as a missing owner bit.
        EXPECT_EQ((fs::status(tmp / "events.jsonl").permissions() & fs::perms::all),
                  fs::perms::owner_read | fs::perms::owner_write);
        // The writer's marker stays while the journal is open ...
        EXPECT_TRUE(fs::exists(tmp / "events.jsonl.pending"));
    }
    // ... and goes with it.
    EXPECT_FALSE(fs::exists(tmp / "events.jsonl.pending"));
}

TEST(JournalResume, HalfWrittenEventOfADeadWriterIsCutBack) {
    TempDir tmp;
    const auto path = tmp / "events.jsonl";
    const std::string whole = "{\"id\":1,\"kind\":\"m\",\"data\":1}\n";
    struct Case {
        std::string content, kept;
        std::uint64_t last_id;
        bool needs_newline;
    };
    // In turn: a torn second event is dropped and id 1 stays last; a torn only event leaves an
    // empty file and id 0; a complete event that lacks just its newline is kept as id 2, with the
    // newline still owed; a clean file stays as it is.
    const Case cases[] = {
        {whole + "{\"id\":2,\"ki", whole, 1, false},
        {"{\"id\":1,\"ki", "", 0, false},
        {whole + "{\"id\":2,\"kind\":\"m\",\"data\":2}",
         whole + "{\"id\":2,\"kind\":\"m\",\"data\":2}", 2, true},
        {whole, whole, 1, false},
    };
    for (const auto& c : cases) {
        spit(path, c.content);
        // Stands for a writer that died with the journal open. It is made anew for each case
        // because a successful resume removes it.
        spit(tmp / "events.jsonl.pending", "");
        journal::Journal j(path);
        ASSERT_TRUE(journal::resume(j)) << c.content;
        EXPECT_EQ(slurp(path), c.kept);
        EXPECT_EQ(j.last_id(), c.last_id);
        EXPECT_EQ(j.needs_newline(), c.needs_newline);
        EXPECT_FALSE(fs::exists(tmp / "events.jsonl.pending"));
    }
}

TEST(Journal, EscapesOnlyWhatJsonRequires) {
    TempDir tmp;
    journal::Journal j(tmp / "events.jsonl");
    ASSERT_TRUE(
        journal::append_event(j, "message", json{{"content", "a\"\\\b\f\n\r\t\x01/\xc3\xa9"}}));
    EXPECT_EQ(slurp(tmp / "events.jsonl"),
              "{\"id\":1,\"kind\":\"message\",\"data\":{\"content\":"
              "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001/\xc3\xa9\"}}\n");
}

// The follow-up is part of the append: when it fails, its error is returned, the file is as
// before, and the id is not used up. The next event therefore gets 2, not 3.
TEST(Journal, FailedFollowUpLeavesFileUnchangedAndReusesId) {
    TempDir tmp;
    journal::Journal j(tmp / "events.jsonl");
    ASSERT_TRUE(journal::append_event(j, "message", json{{"content", "a"}}));
    const auto before = slurp(tmp / "events.jsonl");
    int ran = 0;
    auto r = journal::append_event(j, "message", json{{"content", "b"}}, [&]() -> Status {
        ++ran;
        return fail(ErrorKind::Io, "disk full");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk full");
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(slurp(tmp / "events.jsonl"), before);
    EXPECT_EQ(journal::append_event(j, "message", json{{"content", "c"}}).value(), 2u);
}

// A journal without a path accepts events but stores none. The follow-up still runs, and its
// failure still fails the append, so callers need no separate branch for this case.
TEST(Journal, WithoutPathRunsFollowUpAndGivesNoId) {
    journal::Journal j;
    int ran = 0;
    auto r = journal::append_event(j, "message", json::object(), [&]() -> Status {
        ++ran;
        return {};
    });
    ASSERT_TRUE(r);
    // Two layers: the call succeeded, but the optional id inside the result is empty.
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(ran, 1);
    auto failing = journal::append_event(j, "message", json::object(),
                                         [] { return Status(fail(ErrorKind::Io, "x")); });
    EXPECT_FALSE(failing);
}

TEST(Journal, MarkAndRollbackUndoSeveralEvents) {
    TempDir tmp;
    journal::Journal j(tmp / "events.jsonl");
    ASSERT_TRUE(journal::append_event(j, "message", json{{"n", 1}}));
    const auto before = slurp(tmp / "events.jsonl");
    const auto m = journal::mark(j);
    ASSERT_TRUE(journal::append_event(j, "message", json{{"n", 2}}));
    ASSERT_TRUE(journal::append_event(j, "message", json{{"n", 3}}));
    // Going back to the mark restores the id counter along with the file: last_id returns from 3
    // to 1, so the next event would be numbered 2.
    journal::rollback(j, m);
    EXPECT_EQ(slurp(tmp / "events.jsonl"), before);
    EXPECT_EQ(j.last_id(), 1u);
}

// Ids go on from the last line's own id, not from the number of lines: after 1 and 7 comes 8.
TEST(JournalResume, ContinuesIdsAndTerminatesAnUnterminatedLastLine) {
    TempDir tmp;
    spit(
        tmp / "events.jsonl",
        "{\"id\":1,\"kind\":\"message\",\"data\":{}}\n{\"id\":7,\"kind\":\"message\",\"data\":{}}");
    journal::Journal j(tmp / "events.jsonl");
    ASSERT_TRUE(journal::resume(j));
    EXPECT_EQ(j.last_id(), 7u);
    // resume only notes the missing newline; the next append writes it ahead of its own event.
    // Without it, events 7 and 8 would share a line and neither could be parsed.
    EXPECT_TRUE(j.needs_newline());
    EXPECT_EQ(journal::append_event(j, "message", json{{"x", 1}}).value(), 8u);
    EXPECT_EQ(
        slurp(tmp / "events.jsonl"),
        "{\"id\":1,\"kind\":\"message\",\"data\":{}}\n{\"id\":7,\"kind\":\"message\",\"data\":{}}\n"
        "{\"id\":8,\"kind\":\"message\",\"data\":{\"x\":1}}\n");
}

// The last line is over 20,000 bytes long, so its start cannot be found by looking at a short tail
// of the file. Getting id 2 shows that the last line was read, not the first.
TEST(JournalResume, LongLastLineIsFoundAcrossBlocks) {
    TempDir tmp;
    const std::string big(20000, 'x');
    spit(tmp / "events.jsonl",
         "{\"id\":1,\"kind\":\"m\",\"data\":1}\n{\"id\":2,\"kind\":\"m\",\"data\":\"" + big +
             "\"}\n");
    journal::Journal j(tmp / "events.jsonl");
    ASSERT_TRUE(journal::resume(j));
    EXPECT_EQ(j.last_id(), 2u);
    EXPECT_FALSE(j.needs_newline());
}

TEST(JournalResume, RefusesBadFinalEvents) {
    TempDir tmp;
    const auto path = tmp / "events.jsonl";
    struct Case {
        std::string content, prefix;
    };
    // Ids must be whole numbers from 1 up and below 9223372036854775807, the largest signed 64-bit
    // value, after which no further id would fit. The last case is a torn event with no ".pending"
    // file, so it is refused instead of cut; its message goes on with details, hence the
    // comparison by prefix.
    const Case cases[] = {
        {"{\"id\":0,\"kind\":\"m\",\"data\":1}\n",
         "Invalid final event ID in " + path.string() + "."},
        {"{\"kind\":\"m\",\"data\":1}\n", "Invalid final event ID in " + path.string() + "."},
        {"{\"id\":1.5}\n", "Invalid final event ID in " + path.string() + "."},
        {"{\"id\":9223372036854775807}\n", "Invalid final event ID in " + path.string() + "."},
        {"[1]\n", "Invalid final event ID in " + path.string() + "."},
        {"{\"id\":1,\"kind\":\"m\",\"data\":1}\n{\"id\":2,\"ki",
         "Invalid final event in " + path.string() + ": "},
    };
    for (const auto& c : cases) {
        spit(path, c.content);
        journal::Journal j(path);
        auto r = journal::resume(j);
        ASSERT_FALSE(r) << c.content;
        EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    }
}

// Both count as a new journal: resume succeeds and last_id stays 0, so the first event would get
// id 1.
TEST(JournalResume, MissingOrEmptyFileChangesNothing) {
    TempDir tmp;
    journal::Journal j(tmp / "events.jsonl");
    ASSERT_TRUE(journal::resume(j));
    spit(tmp / "events.jsonl", "");
    ASSERT_TRUE(journal::resume(j));
    EXPECT_EQ(j.last_id(), 0u);
}

TEST(JournalShell, StreamsSpilledCaptureAndReplacesInvalidUtf8) {
    TempDir tmp;
    // 5 MB of output with a two-byte character split across the 8 KiB read blocks
    // and one invalid byte.
    std::string out(8191, 'a');
    // The letter's first byte is at offset 8191, the last of the first 8192-byte block, and its
    // second byte opens the next block. Decoding each block by itself would turn one valid letter
    // into replacement characters.
    out += "\xc3\xa9";
    out += std::string(5'000'000, 'b');
    out += "\xff";
    spit(tmp / "capture", out);
    const int fd = ::open((tmp / "capture").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 0, SEEK_END);
    std::mutex guard;
    journal::Journal j(tmp / "events.jsonl");
    // Standard output comes from the capture file and standard error from memory, so both sources
    // are checked for the replacement of invalid bytes. The capture holds only a pointer to the
    // mutex, which must outlive this result.
    journal::ShellResult result{journal::CaptureFile{fd, &guard}, std::string_view("err\x80"), -1,
                                true};
    ASSERT_EQ(journal::append_shell_result(j, "ls -l", "call_1", result).value(), 1u);
    // The position was moved to the end beforehand and must still be there: the append reads the
    // capture from its start without disturbing the descriptor's offset.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(out.size()));
    ::close(fd);
    const auto line = slurp(tmp / "events.jsonl");
    ASSERT_EQ(line.back(), '\n');
    // Shell events have a fixed member order with the output last, unlike the sorted data of
    // events built from a json object.
    EXPECT_TRUE(line.starts_with(
        "{\"id\":1,\"kind\":\"shell\",\"data\":{\"command\":\"ls -l\",\"tool_call_id\":"
        "\"call_1\",\"exitCode\":-1,\"timedOut\":true,\"stdout\":\""));
    const auto event = json::parse(line);
    const auto stdout_text = event["data"]["stdout"].get<std::string>();
    EXPECT_EQ(stdout_text.size(), out.size() + 2);  // one byte became three
    EXPECT_EQ(stdout_text.substr(8191, 2), "\xc3\xa9");
    EXPECT_TRUE(stdout_text.ends_with("b\xEF\xBF\xBD"));
    EXPECT_EQ(event["data"]["stderr"], "err\xEF\xBF\xBD");
    // The resumed session reads the line back.
    journal::Journal again(tmp / "events.jsonl");
    ASSERT_TRUE(journal::resume(again));
    EXPECT_EQ(again.last_id(), 1u);
}

TEST(Journal, AnotherWriterMakesTheAppendFailWithoutWriting) {
    TempDir tmp;
    const auto path = tmp / "events.jsonl";
    journal::Journal j(path);
    ASSERT_TRUE(journal::append_event(j, "m", 1));
    // A second open file description holds the writer's lock.
    const int other = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // flock locks belong to the open file description, so a second open in this same process
    // conflicts just as another process would. That the lock is granted also shows that j does not
    // hold it between appends.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const auto before = slurp(path);
    auto r = journal::append_event(j, "m", 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Conflict);
    EXPECT_EQ(slurp(path), before);
    ::close(other);
    // Closing the other descriptor gives up its lock. The refused append used no id, so this event
    // is number 2.
    EXPECT_EQ(journal::append_event(j, "m", 3).value(), 2u);
}

TEST(JournalCrash, KilledWriterNeverLeavesAnUnresumableJournal) {
    TempDir tmp;
    const auto path = tmp / "events.jsonl";
    const std::string big(100'000, 'z');
    spit(tmp / "capture", big);
    // The twelve rounds share one journal, so each writer continues what the earlier ones left.
    // The count of finished events runs 1, 2, 3, 4 and starts over: round 5 waits for 1 + 5 % 4 =
    // 2.
    for (int round = 0; round < 12; ++round) {
        // Let the writer finish a varying number of events, then kill it mid-stream.
        ASSERT_TRUE(kill_writer_after(1 + round % 4, [&](const auto& step_done) {
            journal::Journal j(path);
            // _exit leaves at once, without running the test program's exit handlers in the writer
            // process.
            if (!journal::resume(j)) ::_exit(2);
            const int fd = ::open((tmp / "capture").c_str(), O_RDONLY | O_CLOEXEC);
            std::mutex guard;
            // The loop has no end of its own; only the kill stops it. Even steps stream the
            // capture and odd steps write a message, each around 100 KB, so both ways of writing
            // can be interrupted.
            for (int i = 0;; ++i) {
                if (i % 2 == 0) {
                    (void)journal::append_shell_result(
                        j, "cat", "c", {journal::CaptureFile{fd, &guard}, "", 0, false});
                } else {
                    (void)journal::append_event(j, "message",
                                                json{{"content", big}, {"role", "assistant"}});
                }
                step_done();
            }
        }));
        // Must come before the lines are read, since the killed writer may have left a torn last
        // event that only resume cuts away.
        journal::Journal j(path);
        auto r = journal::resume(j);
        ASSERT_TRUE(r) << r.error().message;
        // Every line is a whole event with consecutive ids.
        std::ifstream in(path);
        std::string line;
        std::uint64_t expect = 0;
        while (std::getline(in, line)) {
            const auto event = json::parse(line);
            EXPECT_EQ(event["id"].get<std::uint64_t>(), ++expect);
        }
        // expect now equals the number of lines, so the id found by resume must match a full count
        // from 1.
        EXPECT_EQ(j.last_id(), expect);
    }
}

}  // namespace
}  // namespace brelk::session
