/*
 * Tests the JSON records the desktop keeps on disk: which spellings are read, the exact text
 * written, and that a write replaces its target whole or leaves it alone. Most tests work in a
 * TempDir of their own and compare the folder's full listing, so a forgotten temporary file fails
 * them whatever its name. The kill test forks a child that rewrites a large file without end and
 * stops it with SIGKILL, so no cleanup code in the child can help.
 */
#include "brelk/desktop/atomic_json_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "brelk/desktop/local_json_context.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// The folder's entries in byte order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the listing is sorted before it is compared with
    // a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LocalJsonContext, ReadsHostJsonInEveryFormTheHostMayWrite) {
    TempDir tmp;
    const fs::path file = tmp / "host.json";
    const HostInstance full{12,    1700000000123, "brelk-tov-1", "tok", "/b/host/brelk-tov-host",
                            false, true};
    HostInstance no_executable = full;
    no_executable.executable.reset();
    struct Case {
        std::string text;
        std::optional<HostInstance> expected;
    };
    // The first four texts are readable: names match in any letter case, numbers may be strings,
    // unknown members are skipped and "draining" may be left out. "executable" may be null but not
    // absent, which is why the fourth case yields a record and the fifth nothing. Empty, cut-off
    // and wrongly shaped texts also yield nothing.
    const std::vector<Case> cases = {
        {R"({"pid":12,"started":1700000000123,"address":"brelk-tov-1","token":"tok",)"
         R"("executable":"/b/host/brelk-tov-host","draining":false,"starting":true})",
         full},
        {R"({"Pid":12,"Started":1700000000123,"Address":"brelk-tov-1","Token":"tok",)"
         R"("Executable":"/b/host/brelk-tov-host","Draining":false,"Starting":true,"Extra":[1]})",
         full},
        {R"({"pid":"12","started":"1700000000123","address":"brelk-tov-1","token":"tok",)"
         R"("EXECUTABLE":"/b/host/brelk-tov-host","starting":true})",
         full},
        {R"({"pid":12,"started":1700000000123,"address":"brelk-tov-1","token":"tok","executable":null,)"
         R"("starting":true})",
         no_executable},
        {R"({"pid":12,"started":1700000000123,"address":"brelk-tov-1","token":"tok","starting":true})",
         std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
        {"{\"pid\":12,", std::nullopt},
        {"[12]", std::nullopt},
        {R"({"pid":null,"executable":"/x"})", std::nullopt},
    };
    for (const Case& c : cases) {
        write_text(file, c.text);
        EXPECT_EQ(AtomicJsonFile::TryRead<HostInstance>(file, LocalJsonContext::Default),
                  c.expected)
            << c.text;
    }
    // A missing folder reads the same as unreadable content: no value, so callers need no separate
    // check.
    EXPECT_EQ(
        AtomicJsonFile::TryRead<HostInstance>(tmp / "missing/host.json", LocalJsonContext::Default),
        std::nullopt);
}

TEST(LocalJsonContext, WritesCompactCamelCaseInOrder) {
    const LocalJsonContext& context = LocalJsonContext::Default;
    // The whole text is compared, which fixes the member order and shows that an empty optional is
    // written as null and not left out.
    EXPECT_EQ(
        context.Write(HostInstance{1, 2, std::nullopt, "t", "/h", true, false}),
        R"({"pid":1,"started":2,"address":null,"token":"t","executable":"/h","draining":true,"starting":false})");
    EXPECT_EQ(context.Write(StartingLease{42, 0}), R"({"pid":42,"startedAtUnixMs":0})");
    EXPECT_EQ(context.Write(SessionRetention{30}), R"({"days":30})");
    auto days = context.Read<SessionRetention>(R"({"Days":"7"})");
    // Two layers need checking before the double dereference below: whether the read succeeded,
    // and whether it gave a record.
    ASSERT_TRUE(days && *days);
    EXPECT_EQ(**days, SessionRetention{7});
}

TEST(AtomicJsonFile, WritesPrivatelyIntoNewFoldersAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp / "new/deeper/starting.json";
    // Neither "new" nor "deeper" exists yet, so the write has to create both levels.
    ASSERT_TRUE(AtomicJsonFile::Write(file, StartingLease{7, 99}, LocalJsonContext::Default));
    EXPECT_EQ(read_text(file), R"({"pid":7,"startedAtUnixMs":99})");
    EXPECT_EQ(test_support::mode_of(file), 0600u);
    EXPECT_EQ(test_support::mode_of(tmp / "new"), 0700u);
    // The second write goes over an existing file, the case where a temporary file could be left
    // beside it.
    ASSERT_TRUE(AtomicJsonFile::Write(file, StartingLease{8, 100}, LocalJsonContext::Default));
    EXPECT_EQ(AtomicJsonFile::TryRead<StartingLease>(file, LocalJsonContext::Default),
              StartingLease(8, 100));
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"starting.json"});
}

TEST(AtomicJsonFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp / "retention.json";
    ASSERT_TRUE(AtomicJsonFile::Write(file, SessionRetention{30}, LocalJsonContext::Default));
    // The callback fails after it has put half an object into the buffer; none of that may reach
    // the file, which the check for 30 days below confirms.
    auto failed = AtomicJsonFile::WriteCore(file, [](std::string& out) {
        out = "{\"days\":";
        return Status(fail(ErrorKind::Internal, "writer failed"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "writer failed");
    // A folder in the target's place makes every rename fail.
    const fs::path blocked = tmp / "blocked.json";
    fs::create_directories(blocked / "inside");
    auto refused = AtomicJsonFile::Write(blocked, SessionRetention{7}, LocalJsonContext::Default);
    ASSERT_FALSE(refused);
    // Searching backwards from position 0 tests for a prefix; the reason after the colon is left
    // open.
    EXPECT_EQ(refused.error().message.rfind("Cannot write " + blocked.string() + ": ", 0), 0u);
    EXPECT_EQ(read_text(file), R"({"days":30})");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"blocked.json", "retention.json"}));
}

TEST(AtomicJsonFile, AWriterKilledMidwayLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp / "window.json";
    // Lets the child report its first finished write, so the parent does not kill it before the
    // target exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // 64 MiB makes each write slow enough for the signal to have a good chance of landing
        // inside one.
        const std::string big(64 << 20, 'x');
        for (int round = 0;; ++round) {
            auto ok = AtomicJsonFile::WriteCore(file, [&](std::string& out) {
                out = "\"" + big + "\"";
                return Status();
            });
            // _exit skips the destructors and exit handlers the child inherited from the test
            // process. An exit code of 3 or 4 also makes the WIFSIGNALED check fail.
            if (!ok) ::_exit(3);
            if (round == 0 && ::write(ready[1], "1", 1) != 1) ::_exit(4);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0
    // instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the first write is in place; the next is under way
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped it can no longer touch the folder, so the listing below is final.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"window.json"});
    // The 64 MiB of text plus its two quotes: the target holds one complete write, not a part.
    EXPECT_EQ(fs::file_size(file), (64u << 20) + 2);
}

// Delete has no result to check here; the first two calls pass if they simply return, the second
// even without the parent folder.
TEST(AtomicJsonFile, DeleteIgnoresAMissingFile) {
    TempDir tmp;
    AtomicJsonFile::Delete(tmp / "nothing.json");
    AtomicJsonFile::Delete(tmp / "no/folder/nothing.json");
    write_text(tmp / "x.json", "{}");
    AtomicJsonFile::Delete(tmp / "x.json");
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(AtomicJsonFile, MoveWithRetryReplacesTheTarget) {
    TempDir tmp;
    write_text(tmp / "a", "new");
    write_text(tmp / "b", "old");
    ASSERT_TRUE(AtomicJsonFile::MoveWithRetry(tmp / "a", tmp / "b"));
    EXPECT_EQ(read_text(tmp / "b"), "new");
    // Retrying does not hide a source that does not exist: the move still reports failure.
    EXPECT_FALSE(AtomicJsonFile::MoveWithRetry(tmp / "gone", tmp / "b"));
}

}  // namespace
}  // namespace brelk::desktop
