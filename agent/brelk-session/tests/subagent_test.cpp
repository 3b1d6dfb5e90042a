/*
 * Checks how a subagent session is tied to its parent by two small JSON records, a link on the
 * parent's side and an origin file in the subagent's own folder. A lookup goes from the parent and
 * an id to the folder, and it fails here when the records disagree or do not fit the folder's
 * place. The tests make real session folders first, because no record is written for a parent that
 * is not a session.
 */
#include <gtest/gtest.h>

#include "brelk/session/subagent_index.hpp"
#include "session_support.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using namespace testing;

const std::string kParent(32, 'a');
const std::string kChild = "0123456789abcdef0123456789abcdef";

// A parent without these two files is not taken as a session; the last test shows that a scratch
// folder alone is not enough.
void make_session_dir(const fs::path& dir) {
    fs::create_directories(dir / "scratch");
    spit(dir / "session.json", "{}");
    spit(dir / "scratch/messages.json", "[]");
}

TEST(SubagentIndex, RecordsAndLookupBothPlacements) {
    for (const bool nested : {false, true}) {
        TempDir tmp;
        const auto parent = tmp / kParent;
        make_session_dir(parent);
        const auto child = subagent_index::subagent_dir(parent, kChild, nested);
        make_session_dir(child);
        // The parent is named by its scratch folder, and a trailing slash does no harm.
        subagent_index::record_subagent_origin(parent / "scratch/", child, "sub title");
        EXPECT_EQ(slurp(child / "subagent-origin.json"),
                  "{\"parentId\":\"" + kParent + "\",\"sessionId\":\"" + kChild +
                      "\",\"title\":\"sub title\",\"nested\":" + (nested ? "true" : "false") + "}");
        const auto found = subagent_index::find_subagent(parent, kChild);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->dir, child);
        EXPECT_EQ(found->title, "sub title");
        // Uppercase passes the pattern but not the comparison with the folder names.
        std::string upper = kChild;
        for (auto& c : upper) c = static_cast<char>(std::toupper(c));
        EXPECT_FALSE(subagent_index::find_subagent(parent, upper));
        // A second start leaves the records as they are.
        subagent_index::record_subagent_origin(parent / "scratch", child, "other title");
        EXPECT_EQ(subagent_index::find_subagent(parent, kChild)->title, "sub title");
    }
}

TEST(SubagentIndex, DisagreeingOrBadRecordsAreNotFound) {
    TempDir tmp;
    const auto parent = tmp / kParent;
    make_session_dir(parent);
    const auto child = subagent_index::subagent_dir(parent, kChild, false);
    make_session_dir(child);
    subagent_index::SubagentLink link{kParent, kChild, "t", false};
    ASSERT_TRUE(
        subagent_index::write_link_file(subagent_index::link_path(parent, kChild), link.to_json()));
    auto origin = link;
    // Only the title differs between the two records, and that is enough for the lookup to fail.
    origin.title = "edited";
    ASSERT_TRUE(
        subagent_index::write_link_file(subagent_index::origin_path(child), origin.to_json()));
    EXPECT_FALSE(subagent_index::find_subagent(parent, kChild));
    EXPECT_FALSE(subagent_index::write_link_file(subagent_index::origin_path(child),
                                                 link.to_json()));  // never overwrites

    // The old record has to be deleted first, since write_link_file refuses an existing file; spit
    // further down does replace one.
    fs::remove(subagent_index::origin_path(child));
    ASSERT_TRUE(
        subagent_index::write_link_file(subagent_index::origin_path(child), link.to_json()));
    EXPECT_TRUE(subagent_index::find_subagent(parent, kChild));
    // The wrong placement claimed.
    auto nested = link;
    nested.nested = true;
    spit(subagent_index::link_path(parent, kChild), nested.to_json());
    EXPECT_FALSE(subagent_index::find_subagent(parent, kChild));
    // Oversized, empty, repeated key.
    spit(subagent_index::link_path(parent, kChild), link.to_json() + std::string(4097, ' '));
    // The padding is blanks, which parse_link accepts around a record, so size alone is the reason
    // for the refusal.
    EXPECT_FALSE(subagent_index::read_link_file(subagent_index::link_path(parent, kChild)));
    spit(subagent_index::link_path(parent, kChild), "");
    EXPECT_FALSE(subagent_index::read_link_file(subagent_index::link_path(parent, kChild)));
    EXPECT_FALSE(
        subagent_index::parse_link("{\"parentId\":\"a\",\"parentId\":\"b\",\"sessionId\":\"c\","
                                   "\"title\":\"t\",\"nested\":false}"));
    EXPECT_TRUE(subagent_index::parse_link(" " + link.to_json() + "\n"));
    // A link in place of the scratch folder.
    spit(subagent_index::link_path(parent, kChild), link.to_json());
    // Confirms that the records work again, so the refusal after the next steps comes from the
    // linked folder alone.
    EXPECT_TRUE(subagent_index::find_subagent(parent, kChild));
    fs::rename(parent / "scratch", tmp / "moved");
    fs::create_directory_symlink(tmp / "moved", parent / "scratch");
    EXPECT_FALSE(subagent_index::find_subagent(parent, kChild));
}

TEST(SubagentIndex, RecordsNeedAParentSessionAndMatchingPlace) {
    TempDir tmp;
    const auto parent = tmp / kParent;
    fs::create_directories(parent / "scratch");  // no session files
    const auto child = subagent_index::subagent_dir(parent, kChild, false);
    make_session_dir(child);
    subagent_index::record_subagent_origin(parent / "scratch", child, "t");
    EXPECT_FALSE(fs::exists(child / "subagent-origin.json"));
    // With the parent complete, the next two refusals come from the relative path and from the
    // wrong place.
    make_session_dir(parent);
    subagent_index::record_subagent_origin("relative/scratch", child, "t");
    EXPECT_FALSE(fs::exists(child / "subagent-origin.json"));
    // The folder name is the right id; only its place is wrong.
    const auto elsewhere = tmp / "x" / kChild;
    make_session_dir(elsewhere);
    subagent_index::record_subagent_origin(parent / "scratch", elsewhere, "t");
    EXPECT_FALSE(fs::exists(elsewhere / "subagent-origin.json"));
}

}  // namespace
}  // namespace brelk::session
