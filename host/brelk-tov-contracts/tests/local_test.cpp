#include "brelk/tov_contracts/local.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::tov {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

local::EnvironmentLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(LocalPaths, TrimPathSeparators) {
    const std::pair<std::string, std::string> cases[] = {
        {"/work//", "/work"}, {"/a/", "/a"}, {"/", "/"}, {"//", "//"}, {"", ""}, {"a", "a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(local::trim_path_separators(in), out) << in;
}

TEST(LocalPaths, AbsolutePathIsLexical) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/./b/../c/", "/a/c"}, {"/..", "/"}, {"/a/../..", "/"}, {"/x//y", "/x/y"}, {"/", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(local::absolute_path(in), out) << in;
    EXPECT_EQ(local::absolute_path("rel/x"), (fs::current_path() / "rel/x").string());
}

TEST(LocalPaths, InsideTests) {
    struct Case {
        const char* root;
        const char* candidate;
        bool inside;
        bool same_or_inside;
    };
    const Case cases[] = {
        {"/work/", "/work/x", true, true},
        {"/work", "/work/", false, false},
        {"/work", "/work", false, true},
        {"/work", "/workshop", false, false},
        {"/work", "/work/a/b", true, true},
        {"/work/", "/WORK/x", false, false},
        {"/", "/a", true, true},
        {"/work//", "/work/a", true, true},
        {"/Work", "/wORK", false, false},
        {"/work", "/WORKSHOP/x", false, false},
        {"/x/proj", "/x/PROJ", false, false},
        {"/x/proj", "/x/Proj/a", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local::is_path_inside(c.root, c.candidate), c.inside)
            << c.root << " " << c.candidate;
        EXPECT_EQ(local::is_same_or_inside(c.root, c.candidate), c.same_or_inside)
            << c.root << " " << c.candidate;
    }
}

TEST(LocalIds, HexIds) {
    EXPECT_TRUE(local::is_hex_id("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(local::is_hex_id(std::string(31, 'a')));
    EXPECT_FALSE(local::is_hex_id(std::string(33, 'a')));
    EXPECT_FALSE(local::is_hex_id("0123456789abcdefABCDEF012345678g"));
    EXPECT_FALSE(local::is_hex_id("01234567-89ab-4def-8bcd-ef0123456789"));
    const auto id = local::new_id();
    EXPECT_TRUE(local::is_hex_id(id));
    EXPECT_EQ(id, local::folder_key(id).substr(local::folder_key(id).size() - 32));
    EXPECT_NE(id, local::new_id());
}

TEST(LocalIds, JoinColonHashesBothTextsWithAColon) {
    EXPECT_EQ(local::join_colon("agent-1", "key-1"),
              "ad7d096abedc0b4c713645925f0704cc0860c8886833bf933a2eb751d34b1a2b");
}

TEST(LocalPaths, FolderKeysKeepLetterCaseAndDropTrailingSeparators) {
    EXPECT_EQ(local::folder_key("/Work/App/"), "/Work/App");
    EXPECT_EQ(local::folder_key("/work/./app//"), local::folder_key("/work/app"));
    EXPECT_NE(local::folder_key("/work/APP"), local::folder_key("/work/app"));
}

TEST(LocalFolders, DataFolderNames) {
    const local::DataFolder portable{"/b/brelk-tov-data", true};
    EXPECT_EQ(local::portable_agent_data_dir(portable), fs::path("/b/brelk-tov-data/agent-data"));
    EXPECT_EQ(local::temp_dir("/b/brelk-tov-data"), fs::path("/b/brelk-tov-data/temp"));
    EXPECT_EQ(local::portable_agent_data_dir({"/b/d", false}), std::nullopt);
}

TEST(LocalFolders, AgentSessionsRoot) {
    const local::DataFolder portable{"/b/data", true};
    const local::DataFolder installed{"/b/data", false};
    EXPECT_EQ(local::agent_sessions_root(portable, env_of({{"BRELK_CODE_DATA_HOME", "/h"}})),
              fs::path("/b/data/agent-data/code"));
    EXPECT_EQ(local::agent_sessions_root(installed, env_of({{"BRELK_CODE_DATA_HOME", "/h/./x/"}})),
              fs::path("/h/x/code"));
    EXPECT_EQ(local::agent_sessions_root(
                  installed, env_of({{"BRELK_CODE_DATA_HOME", ""}, {"LOCALAPPDATA", "/l"}})),
              fs::path("/l/brelk/code"));
    EXPECT_EQ(local::agent_sessions_root(
                  installed, env_of({{"BRELK_CODE_DATA_HOME", "\xff"}, {"USERPROFILE", "/u"}})),
              fs::path("/u/AppData/Local/brelk/code"));
    EXPECT_EQ(local::agent_sessions_root(installed, env_of({})), std::nullopt);
}

TEST(LocalFolders, EndpointSocketPath) {
    const auto runtime = env_of({{"XDG_RUNTIME_DIR", "/run/user/7"}});
    EXPECT_EQ(local::endpoint_socket_path("abc", runtime), fs::path("/run/user/7/brelk-tov/abc"));
    EXPECT_EQ(local::endpoint_socket_path("/s/x.sock", runtime), fs::path("/s/x.sock"));
    const auto none = env_of({{"XDG_RUNTIME_DIR", "relative"}});
    EXPECT_EQ(local::endpoint_socket_path("abc", none),
              fs::temp_directory_path() / ("brelk-" + std::to_string(::geteuid())) / "tov/abc");
}

TEST(LocalLinks, ReparsePoints) {
    TempDir tmp("tov-local");
    fs::create_directory(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    EXPECT_TRUE(local::is_reparse_point(tmp / "link"));
    EXPECT_FALSE(local::is_reparse_point(tmp / "real"));
    EXPECT_FALSE(local::is_reparse_point(tmp / "missing"));
    EXPECT_TRUE(local::check_not_reparse_point(tmp / "missing"));
    const auto refused = local::check_not_reparse_point(tmp / "link");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "TOV state path cannot be a symbolic link or junction: " + (tmp / "link").string());
    EXPECT_EQ(local::final_path(tmp / "link"), tmp / "real");
    EXPECT_FALSE(local::final_path(tmp / "missing"));
}

TEST(LocalLinks, PrivateAcl) {
    TempDir tmp("tov-local");
    fs::create_directory(tmp / "d");
    ::chmod((tmp / "d").c_str(), 0755);
    ASSERT_TRUE(local::apply_private_acl(tmp / "d"));
    EXPECT_EQ(test_support::mode_of(tmp / "d"), 0700u);
    fs::create_directory_symlink(tmp / "d", tmp / "l");
    EXPECT_FALSE(local::apply_private_acl(tmp / "l"));
    EXPECT_EQ(local::current_user_sid(), std::to_string(::geteuid()));
}

TEST(LocalProcess, StartTime) {
    const auto own = local::process_start_time(::getpid());
    ASSERT_TRUE(own);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LE(*own, now);
    EXPECT_GT(*own, now - 24LL * 3600 * 1000 * 365);

    platform::SpawnOptions options;
    options.program = "/bin/true";
    auto child = platform::Process::spawn(options);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());  // ended, not reaped: a zombie is not running
    EXPECT_EQ(local::process_start_time(child->id()), std::nullopt);
    EXPECT_EQ(local::process_start_time(0), std::nullopt);
}

TEST(LocalTempFiles, RemovesOnlyStaleSiblings) {
    TempDir tmp("tov-local");
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const std::string names[] = {".host.json." + hex + ".tmp", ".host.json.tmp", ".host.json.x.tmp",
                                 ".providers.json." + hex + ".tmp", "host.json"};
    for (const auto& name : names) test_support::write_text(tmp / name, "x");
    local::remove_stale_temp_files(tmp / "host.json");
    EXPECT_FALSE(fs::exists(tmp / names[0]));
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(fs::exists(tmp / names[i])) << names[i];
    local::remove_stale_temp_files(tmp / "missing-folder/host.json");  // no effect, no failure
}

}  // namespace
}  // namespace brelk::tov
