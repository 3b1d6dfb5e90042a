/*
 * Runs FlowCatalog against real temporary folders, so that scanning, path checks and change
 * watching meet an actual file system with symbolic links. Tests that change files while a catalog
 * is open mostly wait through Listener, which lists again after each notification because one
 * change on disk may take several to show up. Lists of several files are sorted before they are
 * compared, since the order of a listing is not part of what is checked. The read and write tests
 * use paths that leave the project in different ways and expect one and the same refusal for them.
 */
#include "flow_catalog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using brelk::ErrorKind;
using brelk::desktop::FlowCatalog;

namespace {

// Owns a fresh folder for one test. Each test declares it before its catalog, so reverse
// destruction ends the catalog first and deletes the folder after it.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp replaces the six X characters inside the buffer it is given, so the pattern must
        // be a modifiable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "brelk-flows-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The overload with an error code does not throw on a file system error, which in a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Creates the missing parent folders too, so a test can name a deep path at once. The stream is a
// temporary: it is flushed and closed at the end of the statement, before the caller lists or
// reads the file.
void write(const fs::path& path, std::string_view text = "name: x\n") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Takes a copy, so the caller's list keeps its order and a braced list can be passed directly.
std::vector<std::string> sorted(std::vector<std::string> items) {
    std::ranges::sort(items);
    return items;
}

// Counts Changed notifications and waits for the list to come round to what a test wants.
class Listener {
  public:
    explicit Listener(FlowCatalog& catalog) : catalog_(catalog) {
        // The callback may arrive on another thread while WaitFor runs, hence the lock around the
        // counter.
        catalog.SetChanged([this] {
            std::lock_guard lock(mutex_);
            ++changes_;
            cv_.notify_all();
        });
    }
    // The callback holds a pointer to this object, so it is taken out before the members go. The
    // catalog must outlive the listener, which is why tests declare it first.
    ~Listener() { catalog_.SetChanged({}); }

    // Lists after every notification until the sorted list equals `wanted` (10 s at most).
    std::vector<std::string> WaitFor(const std::vector<std::string>& wanted) {
        // One deadline covers the whole wait; a stream of notifications does not extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> last;
        while (true) {
            // The counter is read before listing. If it is 3 here and a change arrives during
            // List, it becomes 4, the wait below ends at once and the list is read again. Reading
            // it after List would lose that change and wait for another that may not come.
            std::size_t seen;
            {
                std::lock_guard lock(mutex_);
                seen = changes_;
            }
            auto listed = catalog_.List();
            // A failed listing comes back as a single entry, so the caller's comparison fails and
            // prints the message.
            if (!listed) return {"error: " + listed.error().message};
            last = sorted(*listed);
            if (last == wanted) return last;
            std::unique_lock lock(mutex_);
            // On timeout the last list is returned, so the failed comparison shows what was found.
            if (!cv_.wait_until(lock, deadline, [&] { return changes_ != seen; })) return last;
        }
    }

  private:
    FlowCatalog& catalog_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t changes_ = 0;
};

// Of the ten files only four are expected. The extension counts in any case, but tool folders are
// skipped by their exact name at any depth: .git is left out while .GIT and .Brelk are listed.
TEST(FlowCatalog, FirstListScansAndSkipsToolAndLinkedFolders) {
    TempFolder temp;
    const fs::path root = temp.path() / "project";
    write(root / "a.brelkflow");
    write(root / "deep/er/B.BRELKFLOW");
    write(root / "notes.txt");
    write(root / ".git/hooks/c.brelkflow");
    write(root / "x/.worktrees/w/d.brelkflow");
    write(root / "x/y/.brelk/e.brelkflow");
    write(root / "x/y/z/.git/f.brelkflow");
    write(root / ".GIT/g.brelkflow");
    write(root / ".Brelk/h.brelkflow");
    write(temp.path() / "elsewhere/i.brelkflow");
    // Neither a linked folder nor a linked file is listed, although both lead to a valid flow
    // file.
    fs::create_directory_symlink(temp.path() / "elsewhere", root / "linked");
    fs::create_symlink(temp.path() / "elsewhere/i.brelkflow", root / "j.brelkflow");

    auto catalog = FlowCatalog::Open(root.string());
    auto listed = catalog->List();
    ASSERT_TRUE(listed) << listed.error().message;
    const std::string r = root.string();
    EXPECT_EQ(sorted(*listed), sorted({r + "/.Brelk/h.brelkflow", r + "/.GIT/g.brelkflow",
                                       r + "/a.brelkflow", r + "/deep/er/B.BRELKFLOW"}));
}

// Links are skipped below the root, but the root itself may be one. Paths then keep the link's
// name and not that of its target.
TEST(FlowCatalog, AProjectFolderReachedThroughALinkIsListedAndWatched) {
    TempFolder temp;
    write(temp.path() / "real/a.brelkflow");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "project");
    const std::string r = (temp.path() / "project").string();
    auto catalog = FlowCatalog::Open(r);
    Listener listener(*catalog);
    EXPECT_EQ(*catalog->List(), std::vector<std::string>{r + "/a.brelkflow"});
    // Written through the real folder, yet expected under the linked root, the only name the
    // catalog was given.
    write(temp.path() / "real/sub/b.brelkflow");
    const std::vector<std::string> both{r + "/a.brelkflow", r + "/sub/b.brelkflow"};
    EXPECT_EQ(listener.WaitFor(both), both);
    EXPECT_EQ(*catalog->Read(r + "/sub/b.brelkflow"), "name: x\n");
}

TEST(FlowCatalog, RenamedAddedAndDeletedFoldersFollowTheWatcher) {
    TempFolder temp;
    const fs::path root = temp.path();
    const std::string r = root.string();
    write(root / "a/one.brelkflow");
    write(root / "a/inner/two.brelkflow");
    write(root / "gone/three.brelkflow");
    auto catalog = FlowCatalog::Open(r);
    Listener listener(*catalog);
    ASSERT_EQ(listener.WaitFor(sorted({r + "/a/inner/two.brelkflow", r + "/a/one.brelkflow",
                                       r + "/gone/three.brelkflow"})),
              sorted({r + "/a/inner/two.brelkflow", r + "/a/one.brelkflow",
                      r + "/gone/three.brelkflow"}));

    // Renaming moves a whole subtree in one step: both files must appear under b and vanish under
    // a, though neither was touched itself.
    fs::rename(root / "a", root / "b");
    fs::remove_all(root / "gone");
    // The nested folders and the file are made in quick succession, so the file may exist before
    // its folder is watched. It has to be listed all the same.
    write(root / "fresh/deeper/four.brelkflow");
    write(root / "fresh/readme.md");
    const std::vector<std::string> wanted = sorted(
        {r + "/b/inner/two.brelkflow", r + "/b/one.brelkflow", r + "/fresh/deeper/four.brelkflow"});
    EXPECT_EQ(listener.WaitFor(wanted), wanted);

    // A file written into the renamed folder is seen too: its folder is watched under its new name.
    write(root / "b/inner/five.brelkflow");
    std::vector<std::string> more = wanted;
    more.push_back(r + "/b/inner/five.brelkflow");
    EXPECT_EQ(listener.WaitFor(sorted(more)), sorted(more));
}

TEST(FlowCatalog, AWatcherErrorMakesTheNextListingAFullScan) {
    TempFolder temp;
    const std::string r = temp.path().string();
    auto catalog = FlowCatalog::Open(r);
    Listener listener(*catalog);
    ASSERT_EQ(*catalog->List(), std::vector<std::string>{});
    // Seen only once the watcher is set up (through its own first scan or its report).
    write(temp.path() / "early.brelkflow");
    const std::vector<std::string> early{r + "/early.brelkflow"};
    ASSERT_EQ(listener.WaitFor(early), early);
    catalog->Close();  // nothing reports changes from here on
    write(temp.path() / "late/one.brelkflow");
    // Listing still works after Close but answers from what is already known, so the new file is
    // absent. This proves that the full scan below comes from the reported error.
    EXPECT_EQ(*catalog->List(), early);
    catalog->ReportWatcherError();
    EXPECT_EQ(sorted(*catalog->List()),
              sorted({r + "/early.brelkflow", r + "/late/one.brelkflow"}));
}

TEST(FlowCatalog, NameMatchesTheExtensionInAnyCase) {
    EXPECT_TRUE(FlowCatalog::NameMatches("/p/a.brelkflow"));
    EXPECT_TRUE(FlowCatalog::NameMatches("/p/a.BrelkFlow"));
    // A name that is nothing but the extension counts as a flow file. std::filesystem reports an
    // empty extension for such a name, so a check built on it would fail here.
    EXPECT_TRUE(FlowCatalog::NameMatches(".brelkflow"));
    EXPECT_FALSE(FlowCatalog::NameMatches("brelkflow"));
    EXPECT_FALSE(FlowCatalog::NameMatches("/p/a.brelkflow.txt"));
}

TEST(FlowCatalog, ReadRefusesEverythingButAFlowFileInsideTheProject) {
    TempFolder temp;
    const fs::path base = temp.path();
    const fs::path root = base / "Proj";
    write(root / "sub/good.brelkflow", "name: good\n");
    write(root / "notes.txt");
    write(base / "outside.brelkflow", "secret: 1\n");
    // Differs from the root only in the case of one letter, which a comparison ignoring case would
    // take for the project.
    write(base / "proj/sibling.brelkflow", "secret: 2\n");
    write(base / "away/far.brelkflow", "secret: 3\n");
    fs::create_symlink(base / "outside.brelkflow", root / "linked.brelkflow");
    fs::create_directory_symlink(base / "away", root / "portal");

    auto catalog = FlowCatalog::Open(root.string());
    const std::string r = root.string();
    const std::string b = base.string();
    // The paths leave by parent steps, a similar sibling name, a linked file and a linked folder;
    // the rest have the wrong extension, are relative, lie outside, or name the root itself.
    for (const std::string& path :
         {r + "/../outside.brelkflow", r + "/sub/../../outside.brelkflow",
          b + "/proj/sibling.brelkflow", r + "/linked.brelkflow", r + "/portal/far.brelkflow",
          r + "/notes.txt", std::string("sub/good.brelkflow"), b + "/outside.brelkflow", r,
          r + "/"}) {
        auto text = catalog->Read(path);
        ASSERT_FALSE(text) << path;
        EXPECT_EQ(text.error().message, "File outside the project.") << path;
        EXPECT_EQ(text.error().kind, ErrorKind::Io) << path;
    }

    EXPECT_EQ(*catalog->Read(r + "/sub/good.brelkflow"), "name: good\n");
    // A missing file inside the project has its own error kind, so callers can tell it from a
    // refused path.
    auto missing = catalog->Read(r + "/sub/missing.brelkflow");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_NE(missing.error().message, "File outside the project.");
}

// A write goes only where a read may: the same refusals, and nothing written outside.
TEST(FlowCatalog, WriteRefusesEverythingButAFlowFileInsideTheProject) {
    TempFolder temp;
    const fs::path base = temp.path();
    const fs::path root = base / "Proj";
    write(root / "sub/good.brelkflow", "name: good\n");
    write(base / "outside.brelkflow", "secret: 1\n");
    write(base / "away/far.brelkflow", "secret: 3\n");
    fs::create_symlink(base / "outside.brelkflow", root / "linked.brelkflow");
    fs::create_directory_symlink(base / "away", root / "portal");

    auto catalog = FlowCatalog::Open(root.string());
    const std::string r = root.string();
    const std::string b = base.string();
    for (const std::string& path :
         {r + "/../outside.brelkflow", r + "/linked.brelkflow", r + "/portal/far.brelkflow",
          r + "/notes.txt", b + "/outside.brelkflow", std::string("sub/good.brelkflow")}) {
        auto written = catalog->Write(path, "overwritten\n");
        ASSERT_FALSE(written) << path;
        EXPECT_EQ(written.error().message, "File outside the project.") << path;
    }
    // The targets are read directly and not through the catalog, which would refuse these paths.
    std::ifstream outside(base / "outside.brelkflow");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "secret: 1\n");
    std::ifstream far(base / "away/far.brelkflow");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(far), {}), "secret: 3\n");
    // A refused write must not leave an empty file behind either.
    EXPECT_FALSE(fs::exists(root / "notes.txt"));

    ASSERT_TRUE(catalog->Write(r + "/sub/good.brelkflow", "name: better\n"));
    EXPECT_EQ(*catalog->Read(r + "/sub/good.brelkflow"), "name: better\n");
    ASSERT_TRUE(catalog->Write(r + "/sub/new.brelkflow", "name: new\n"));
    EXPECT_EQ(*catalog->Read(r + "/sub/new.brelkflow"), "name: new\n");
    // Without an open catalog, the project folder as the workspace names it.
    ASSERT_TRUE(FlowCatalog::Write(r + "/", r + "/sub/new.brelkflow", "name: newer\n"));
    EXPECT_EQ(*catalog->Read(r + "/sub/new.brelkflow"), "name: newer\n");
    // Here the root is the sub folder, and the path lies beside it as well as being a link that
    // leads out.
    EXPECT_FALSE(FlowCatalog::Write(r + "/sub", r + "/linked.brelkflow", "x"));
}

TEST(FlowCatalog, ReadDecodesByTheByteOrderMark) {
    TempFolder temp;
    const fs::path root = temp.path();
    write(root / "bom.brelkflow", "\xEF\xBB\xBFname: x\n");
    // The length is given because the text holds zero bytes. After the mark FF FE come 6E 00 and
    // E9 00, little-endian UTF-16 for n and é, which read back as UTF-8 is 6E C3 A9.
    write(root / "wide.brelkflow", std::string("\xFF\xFEn\0\xE9\0", 6));
    // FF cannot occur in UTF-8, so it is read as the replacement character U+FFFD, bytes EF BF BD,
    // and the read still succeeds.
    write(root / "bad.brelkflow", "a\xFF");
    auto catalog = FlowCatalog::Open(root.string());
    EXPECT_EQ(*catalog->Read((root / "bom.brelkflow").string()), "name: x\n");
    EXPECT_EQ(*catalog->Read((root / "wide.brelkflow").string()), "n\xC3\xA9");
    EXPECT_EQ(*catalog->Read((root / "bad.brelkflow").string()), "a\xEF\xBF\xBD");
}

}  // namespace
