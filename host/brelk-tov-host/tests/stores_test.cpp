/*
 * Checks JSON file writing and the set of folder paths saved as a JSON array, against real files
 * in a temporary folder of each test's own. The writer tests look at content, permissions and
 * leftovers, and at what a reader finds after the writing process is killed. The path set tests
 * compare the exact file text after each change, and delete the file beforehand where a save is
 * expected to write nothing.
 */
#include "brelk/tov_host/base/stores.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "brelk/common/text.hpp"
#include "brelk/test_support/crash_support.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Sorted because a directory iterator gives no particular order. Comparing the full list also
// reveals temporary files left beside the target.
std::vector<std::string> stores_names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteJsonAtomic, CreatesTheFileAndItsFoldersPrivately) {
    TempDir tmp("tov-stores");
    // An ordered value keeps insertion order, so "b" must come before "a" in the file; the plain
    // json type would sort the keys.
    nlohmann::ordered_json value;
    value["b"] = 1;
    value["a"] = "x";
    ASSERT_TRUE(base::write_json_atomic(tmp / "new/deeper/state.json", value));
    EXPECT_EQ(read_text(tmp / "new/deeper/state.json"), R"({"b":1,"a":"x"})");
    // Without an access argument the file and the folders made for it are closed to group and
    // others.
    EXPECT_EQ(test_support::mode_of(tmp / "new/deeper/state.json"), 0600u);
    EXPECT_EQ(test_support::mode_of(tmp / "new"), 0700u);
    EXPECT_EQ(stores_names_in(tmp / "new/deeper"), std::vector<std::string>{"state.json"});
}

TEST(WriteJsonAtomic, SharedFilesFollowTheUmask) {
    TempDir tmp("tov-stores");
    // The umask belongs to the whole process, so it is put back before the first assertion can
    // leave the test. With 022, 0666 becomes 0644 for the file and 0777 becomes 0755 for the
    // folder.
    const mode_t old = ::umask(022);
    const auto ok = base::write_json_atomic(tmp / "project/flow.json", nlohmann::json::object(),
                                            base::FileAccess::Shared);
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(test_support::mode_of(tmp / "project/flow.json"), 0644u);
    EXPECT_EQ(test_support::mode_of(tmp / "project"), 0755u);
}

TEST(WriteJsonAtomic, AFileWhereTheFolderShouldBeFails) {
    TempDir tmp("tov-stores");
    write_text(tmp / "blocker", "x");
    // A regular file stands where the parent folder is needed. The write reports failure and
    // leaves nothing beside the blocker.
    EXPECT_FALSE(base::write_json_atomic(tmp / "blocker/state.json", nlohmann::json::array()));
    EXPECT_EQ(stores_names_in(tmp.path()), std::vector<std::string>{"blocker"});
    EXPECT_EQ(base::write_json_atomic("/", nlohmann::json::array()).error().message,
              "no parent dir");
}

TEST(WriteJsonAtomic, InvalidUtf8IsReplaced) {
    TempDir tmp("tov-stores");
    // The byte 0xFF cannot occur in UTF-8, and the library's default dump throws on it. The file
    // gets U+FFFD instead, which is EF BF BD in UTF-8.
    ASSERT_TRUE(base::write_json_atomic(tmp / "s.json", nlohmann::json("a\xff")));
    EXPECT_EQ(read_text(tmp / "s.json"), "\"a\xEF\xBF\xBD\"");
}

TEST(WriteJsonAtomic, AKilledWriterNeverLeavesAnUnreadableFile) {
    TempDir tmp("tov-stores");
    const fs::path target = tmp / "state.json";
    // A readable file is there from the start, so a kill during the very first write still leaves
    // something to parse.
    ASSERT_TRUE(base::write_json_atomic(target, nlohmann::json{{"round", -1}}));
    for (int round = 0; round < 12; ++round) {
        // The argument runs through 1, 2, 3 and 4, three times over the 12 rounds, to vary where
        // the kill falls. The writer's loop has no end of its own.
        ASSERT_TRUE(test_support::kill_writer_after(1 + round % 4, [&](const auto& step_done) {
            for (int i = 0;; ++i) {
                // The padding grows by a byte per write, so successive files differ in length and
                // a half-written one would fail to parse.
                nlohmann::json value{
                    {"round", round}, {"i", i}, {"pad", std::string(20000 + i, 'p')}};
                static_cast<void>(base::write_json_atomic(target, value));
                step_done();
            }
        }));
        // With exceptions off, damaged text yields a discarded value, which lets the failure name
        // its round.
        const auto value = nlohmann::json::parse(read_text(target), nullptr, false);
        ASSERT_FALSE(value.is_discarded()) << "round " << round;
        EXPECT_TRUE(value.contains("round"));
    }
}

TEST(PathSetFile, SavesOnlyChangesAndSharesKeys) {
    TempDir tmp("tov-stores");
    const fs::path file = tmp / "command-permissions.json";
    auto set = base::PathSet::load(file);
    base::save_path_set(*set, "/work/app/", true);
    EXPECT_EQ(read_text(file), R"(["/work/app"])");
    // With the file gone, its existence afterwards tells whether the next save wrote at all.
    fs::remove(file);
    base::save_path_set(*set, "/work/./app", true);  // same key: no write
    EXPECT_FALSE(fs::exists(file));
    base::save_path_set(*set, "/Work/APP", true);  // another folder: letter case counts
    // Keys are in byte order, where capitals come before small letters: "/W" precedes "/w", and
    // below "/work/O" precedes "/work/a".
    EXPECT_EQ(read_text(file), R"(["/Work/APP","/work/app"])");
    base::save_path_set(*set, "/work/Other", true);
    EXPECT_EQ(read_text(file), R"(["/Work/APP","/work/Other","/work/app"])");
    base::save_path_set(*set, "/work/app", false);
    EXPECT_EQ(read_text(file), R"(["/Work/APP","/work/Other"])");
    // Loaded afresh, so this tests what was saved and not the set in memory.
    EXPECT_TRUE(base::PathSet::load(file)->contains("/work/Other/"));
    EXPECT_FALSE(base::PathSet::load(file)->contains("/work/OTHER"));
}

TEST(PathSetFile, DamagedFilesLoadEmpty) {
    TempDir tmp("tov-stores");
    const fs::path file = tmp / "command-permissions.json";
    // The last text has one good entry, "/a", but a single entry that is no string empties the
    // whole set.
    for (const char* text : {"{}", "not json", R"(["/a", 1])"}) {
        write_text(file, text);
        auto set = base::PathSet::load(file);
        EXPECT_TRUE(set->keys().empty()) << text;
        // The next save replaces the damaged file, with the new key alone.
        base::save_path_set(*set, "/b", true);
        EXPECT_EQ(read_text(file), R"(["/b"])");
    }
    // Loading normalizes entries too: "/a/./b/" loses its dot segment and trailing slash.
    write_text(file, R"(["/a/./b/", "rel"])");
    EXPECT_EQ(base::PathSet::load(file)->keys(),
              (std::vector<std::string>{
                  "/a/b", common::text::ascii_lower((fs::current_path() / "rel").string())}));
}

}  // namespace
}  // namespace brelk::host
