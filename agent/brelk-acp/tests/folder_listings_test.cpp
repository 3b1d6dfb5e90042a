/*
 * Checks a cache of folder listings that is kept true by inotify events. A walk asks find first;
 * on a miss it takes a ticket from watch, reads the folder and offers the listing to keep, which
 * refuses it if a change to that folder was taken in after the ticket. Changes are taken in by
 * refresh, so a find is only as current as the last refresh. After a change, changed_entries may
 * still give the old listing with the changed names, and otherwise the folder has to be read
 * afresh.
 */
#include "brelk/acp/folder_listings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brelk/platform/fd_io.hpp"
#include "workspace_fixture.hpp"

namespace brelk::acp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct Folder {
    platform::UniqueFd fd;
    FolderId id;
};

// The id is the device and inode pair, so it follows the folder and not its path. A failed open
// shows up as a failed fstat, and the check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
Folder open_folder(const fs::path& path) {
    Folder f{platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}};
    struct stat st {};
    EXPECT_EQ(::fstat(f.fd.get(), &st), 0);
    f.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return f;
}

std::shared_ptr<const FolderEntries> entries(const std::string& name) {
    return std::make_shared<const FolderEntries>(
        FolderEntries{ListedEntry{name, false, true, 1, std::nullopt}});
}

// Lists `path` through the cache as a walk does: kept if nothing changed.
void list(FolderListings& listings, const Folder& folder, const std::string& name) {
    // A listing that is still held ends the walk here, without a new ticket.
    if (listings.find(folder.id)) return;
    const auto ticket = listings.watch(folder.fd.get(), folder.id);
    ASSERT_TRUE(ticket);
    listings.keep(*ticket, folder.id, entries(name));
}

TEST(FolderListings, AListingIsKeptUntilItsFolderChanges) {
    TempDir dir;
    write_file(dir.path() / "a" / "x", "1");
    write_file(dir.path() / "b" / "y", "1");
    const Folder a = open_folder(dir.path() / "a");
    const Folder b = open_folder(dir.path() / "b");
    FolderListings listings;
    listings.refresh();
    list(listings, a, "x");
    list(listings, b, "y");

    listings.refresh();
    ASSERT_TRUE(listings.find(a.id));
    EXPECT_EQ(listings.find(a.id)->front().name, "x");
    // Counts the two successful finds just above. The misses inside list did not add to it.
    EXPECT_EQ(listings.reused(), 2u);

    write_file(dir.path() / "a" / "x", "2");
    listings.refresh();
    EXPECT_FALSE(listings.find(a.id));  // changed: read again
    EXPECT_TRUE(listings.find(b.id));   // untouched: kept
}

TEST(FolderListings, AChangedFolderNamesItsChangedEntriesUntilTheFolderItselfChanges) {
    TempDir dir;
    write_file(dir.path() / "x", "1");
    const Folder a = open_folder(dir.path());
    FolderListings listings;
    listings.refresh();
    list(listings, a, "x");

    write_file(dir.path() / "y", "1");
    write_file(dir.path() / "x", "2");
    listings.refresh();
    EXPECT_FALSE(listings.find(a.id));
    auto changed = listings.changed_entries(a.id);
    ASSERT_TRUE(changed);
    // y was written first, so the names come back sorted, and each appears once however many
    // events its write raised.
    EXPECT_EQ(changed->names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(changed->entries->front().name, "x");

    // A change taken in before the updated listing is kept: it is not kept.
    write_file(dir.path() / "z", "1");
    listings.refresh();
    // This ticket is older than the change to z, so the listing is refused and the names go on
    // adding up. The fresh ticket below is accepted and clears them.
    listings.keep(changed->ticket, a.id, entries("stale"));
    EXPECT_FALSE(listings.find(a.id));
    changed = listings.changed_entries(a.id);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->names, (std::vector<std::string>{"x", "y", "z"}));
    listings.keep(changed->ticket, a.id, entries("updated"));
    ASSERT_TRUE(listings.find(a.id));
    EXPECT_EQ(listings.find(a.id)->front().name, "updated");
    EXPECT_FALSE(listings.changed_entries(a.id));

    // A change of the folder itself names no entry: the folder is read afresh.
    fs::permissions(dir.path(), fs::perms::owner_all);
    listings.refresh();
    EXPECT_FALSE(listings.find(a.id));
    EXPECT_FALSE(listings.changed_entries(a.id));
}

TEST(FolderListings, AChangeWhileAFolderIsReadKeepsNothing) {
    TempDir dir;
    const Folder a = open_folder(dir.path());
    FolderListings listings;
    listings.refresh();
    const auto ticket = listings.watch(a.fd.get(), a.id);
    ASSERT_TRUE(ticket);
    write_file(dir.path() / "new", "x");  // while the walk reads the folder
    listings.refresh();                   // another walk takes the change in first
    listings.keep(*ticket, a.id, entries("old"));
    EXPECT_FALSE(listings.find(a.id));

    // A change the next refresh takes in drops what was kept meanwhile.
    const auto second = listings.watch(a.fd.get(), a.id);
    ASSERT_TRUE(second);
    write_file(dir.path() / "newer", "x");
    listings.keep(*second, a.id, entries("stale"));
    // keep could not know of the newer file, since no refresh had run since the ticket. This
    // refresh brings the event in and drops the listing.
    listings.refresh();
    EXPECT_FALSE(listings.find(a.id));
}

TEST(FolderListings, LostNotificationsForgetEveryFolder) {
    int limit = 16384;
    // The preset value stays in place if the file cannot be opened.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit > 100000) GTEST_SKIP() << "event queue too long to fill here";
    TempDir dir;
    fs::create_directories(dir.path() / "quiet");
    fs::create_directories(dir.path() / "busy");
    const Folder quiet = open_folder(dir.path() / "quiet");
    const Folder busy = open_folder(dir.path() / "busy");
    FolderListings listings;
    listings.refresh();
    list(listings, quiet, "q");
    list(listings, busy, "b");
    const platform::UniqueFd one(
        ::open((dir.path() / "busy" / "1").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const platform::UniqueFd two(
        ::open((dir.path() / "busy" / "2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // inotify merges an event with an identical one just before it, so writes to a single file
    // would collapse into one event. Alternating between two files keeps them apart, and limit + 1
    // writes overflow the queue: 16385 for a limit of 16384.
    for (int i = 0; i <= limit; ++i)
        ASSERT_EQ(::write(i % 2 == 0 ? one.get() : two.get(), "x", 1), 1);
    listings.refresh();
    // Nothing happened in this folder, but an overflow does not say whose events were lost, so no
    // listing can be relied on any more.
    EXPECT_FALSE(listings.find(quiet.id));
    EXPECT_FALSE(listings.find(busy.id));
}

}  // namespace
}  // namespace brelk::acp
