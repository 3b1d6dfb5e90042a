#include "text.hpp"

#include <gtest/gtest.h>

#include "brelk/session/session_files.hpp"
#include "brelk/session/skills.hpp"
#include "session_support.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using namespace testing;

TEST(Utf8Stream, CarriesCutSequencesAcrossBlocks) {
    text::Utf8Stream s;
    std::string out = s.feed("a\xE2\x82");
    out += s.feed(
        "\xAC"
        "b\xFF");
    out += s.feed("\xF0\x9F");
    out += s.finish();
    EXPECT_EQ(out,
              "a\xE2\x82\xAC"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SessionFolders, IdsAndPrivateCreation) {
    TempDir tmp;
    const auto id = session_files::new_session_id();
    EXPECT_TRUE(session_files::is_session_id(id));
    EXPECT_FALSE(session_files::is_session_id("../x"));
    EXPECT_FALSE(session_files::is_session_id(std::string(32, 'A')));
    EXPECT_EQ(session_files::create_session_dir(tmp / "code", "../evil").error().message,
              "Invalid session ID.");
    auto dir = session_files::create_session_dir(tmp / "code", id);
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(tmp / "code").permissions() & fs::perms::all, fs::perms::owner_all);
    // A link in place of a session folder is refused.
    const auto other = session_files::new_session_id();
    fs::create_directory_symlink(tmp.path(), tmp / "code" / other);
    EXPECT_FALSE(session_files::create_session_dir(tmp / "code", other));
}

TEST(SkillsConfig, ParsesOptionsWithDefaults) {
    const auto c = skills::parse_skills_config(nlohmann::json::parse(
        R"({"dirs":["/a",3,"/b"],"bundled":false,"describe":true,"inline":"yes","projectDirs":false})"));
    EXPECT_EQ(c.dirs, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_FALSE(c.bundled);
    EXPECT_TRUE(c.describe);
    EXPECT_FALSE(c.inline_text);
    EXPECT_FALSE(c.project_dirs);
    EXPECT_TRUE(c.default_dirs);
    EXPECT_TRUE(c.agent_scripts);
}

}  // namespace
}  // namespace brelk::session
