/*
 * Checks moving a session's folder into an archive and back, mostly by direct calls in a temporary
 * directory, once through an in-process server, and ends with the lock that guards one session
 * folder. Each fixture test starts from one valid session S under the sessions root and aims at
 * folder T under the archive root. An archived session has one of two forms: the whole folder at
 * C, or, when that folder cannot be renamed, only its conversation at M, with a marker file in the
 * working folder that names M. Restore has to tell these forms apart and refuse when both exist or
 * the marker names something else.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "brelk/acp/acp_server.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/platform/private_dir.hpp"
#include "scripted_session.hpp"
#include "test_support.hpp"

namespace brelk::acp {
namespace {

namespace fs = std::filesystem;
using acp_server::AcpServerConfig;
using acp_server::archive_session;
using acp_server::restore_session;
using rpc_wire::RpcError;
using testing::Json;
using testing::TempDir;

// Both ids are 32 hex digits and contain letters, which gives the letter-case checks something to
// change.
const std::string S = "0123456789abcdef0123456789abcdef";
const std::string T = "fedcba9876543210fedcba9876543210";
const std::string conversation =
    R"([{"role":"system","content":"S"},{"role":"user","content":"hi"}])";

void archive_write_file(const fs::path& p, std::string_view text) {
    // Creating the parents here lets a test place a file anywhere in the tree. An existing file is
    // truncated, so a second call replaces what the fixture wrote.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Archive : public ::testing::Test {
  protected:
    // The archive paths are only computed here. Nothing exists under the archive root until a test
    // or archive_session creates it.
    void SetUp() override {
        root = dir.path() / "code";
        archive_root = dir.path() / "archive";
        D = root / S;
        A = archive_root / T;
        C = A / ("context-" + S);
        M = A / ("context-" + S + ".messages.json");
        archive_write_file(D / "session.json", R"({"readOnly":false,"archive":false})");
        archive_write_file(D / "scratch" / "messages.json", conversation);
        config.sessions_root = root;
        // The callback reads the member when it is called and captures the fixture, so config must
        // not outlive it. An empty optional instead of a path means that archiving is unavailable.
        config.archive_root = [this] { return std::optional<std::string>(archive_root.string()); };
    }
    Json params(const std::string& s = S, const std::string& t = T) const {
        return Json{{"sessionId", s}, {"tovSession", t}};
    }
    // Success becomes "<ok>", so a call that should have failed shows up as a plain text mismatch
    // instead of an access to a missing error.
    std::string error_of(const acp_server::Outcome& o) const {
        return o ? std::string("<ok>") : o.error().message;
    }
    // Makes each folder rename fail with EACCES, which pushes archive_session into the
    // conversation form without touching real permissions.
    void refuse_folder_renames() {
        config.archive_store.rename_folder = [](const fs::path&, const fs::path&) {
            return std::error_code(EACCES, std::generic_category());
        };
    }

    TempDir dir;
    fs::path root, archive_root, D, A, C, M;
    AcpServerConfig config;
};

TEST_F(Archive, CommonChecks) {
    AcpServerConfig no_root = config;
    no_root.archive_root = [] { return std::optional<std::string>(); };
    // The params are empty as well, yet the answer is -32601: availability is decided before any
    // parameter is looked at.
    const auto unavailable = archive_session(no_root, Json::object());
    EXPECT_EQ(unavailable.error(), (RpcError{-32601, "Archive unavailable.", std::nullopt}));
    EXPECT_EQ(restore_session(no_root, Json::object()).error().code, -32601);
    EXPECT_EQ(archive_session(config, Json{{"tovSession", T}}).error(),
              RpcError::invalid_parameter("sessionId"));
    EXPECT_EQ(archive_session(config, Json{{"sessionId", S}}).error(),
              RpcError::invalid_parameter("tovSession"));
    // With its first digit cut off the id has 31 digits. It is present and a string, so the
    // failure is an invalid id and not an invalid parameter.
    EXPECT_EQ(archive_session(config, params(S, T.substr(1))).error(),
              (RpcError{-32603, "Invalid session ID.", std::nullopt}));
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directories(archive_root);
    // The link leads to a real directory, so only a check of the link itself can refuse it.
    // Following it would put the session outside the archive root.
    fs::create_directory_symlink(dir.path() / "elsewhere", A);
    EXPECT_EQ(error_of(archive_session(config, params())),
              "Каталог или файл контекста является ссылкой: " + A.string());
    EXPECT_TRUE(fs::exists(D / "session.json"));
}

TEST_F(Archive, FolderFormRoundTrip) {
    // With an empty mask, directories made with default modes would be open to everyone. The mask
    // belongs to the whole process, so it is put back before the first assertion that can leave
    // the test.
    const mode_t old_mask = ::umask(0);
    const bool archived = archive_session(config, params()).has_value();
    ::umask(old_mask);
    ASSERT_TRUE(archived);
    // The folders made for the archive are private whatever the umask.
    EXPECT_EQ(brelk::test_support::mode_of(archive_root), 0700u);
    EXPECT_EQ(brelk::test_support::mode_of(A), 0700u);
    EXPECT_FALSE(fs::exists(D));
    EXPECT_EQ(read_file(C / "scratch" / "messages.json"), conversation);
    // Upper-case ids name the same session.
    std::string upper_s = S;
    for (auto& ch : upper_s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // D is gone by now, but the occupied target is what gets reported. Without folding the case,
    // the upper-case id would lead to a different, free target name.
    EXPECT_EQ(error_of(archive_session(config, params(upper_s))),
              "Целевой каталог контекста уже существует.");
    ASSERT_TRUE(restore_session(config, params()).has_value());
    EXPECT_TRUE(fs::exists(D / "session.json"));
    EXPECT_FALSE(fs::exists(C));
    EXPECT_EQ(error_of(restore_session(config, params())),
              "Целевой каталог контекста уже существует.");
}

TEST_F(Archive, RunningSessionRefusesToBeArchived) {
    // A live session holds its session record without sharing.
    auto held = platform::FileLock::open_exclusive(D / "session.json", false);
    ASSERT_TRUE(held.has_value());
    // The holder stays in scope during this call and lives in the same process, so the lock has to
    // conflict between two opens of the file, not just between two processes.
    EXPECT_EQ(error_of(archive_session(config, params())),
              std::string(platform::kFileInUseMessage));
    EXPECT_TRUE(fs::exists(D / "scratch" / "messages.json"));
    EXPECT_FALSE(fs::exists(C));
    EXPECT_FALSE(fs::exists(M));
}

TEST_F(Archive, ContextChecksRefuseBrokenFolders) {
    archive_write_file(D / "scratch" / "messages.json", R"({"not":"an array"})");
    EXPECT_EQ(error_of(archive_session(config, params())), "Expected a message array.");
    // The conversation is still broken from the step above, so the new message shows that the
    // session record is checked first.
    archive_write_file(D / "session.json", "");
    EXPECT_EQ(error_of(archive_session(config, params())), "Нет метаданных контекста.");
    EXPECT_TRUE(fs::exists(D));
}

TEST_F(Archive, ConversationFormWhenTheFolderCannotMove) {
    refuse_folder_renames();
    ASSERT_TRUE(archive_session(config, params()).has_value());
    EXPECT_TRUE(fs::exists(D / "session.json"));
    EXPECT_FALSE(fs::exists(D / "scratch" / "messages.json"));
    EXPECT_EQ(read_file(M), conversation);
    // The marker holds the full path of M and nothing else, not even a line end, because restore
    // compares it with the path it expects.
    EXPECT_EQ(read_file(D / ".brelk-tov-archive"), M.string());
    for (const auto& e : fs::directory_iterator(D)) {
        // The trailing dot leaves out the marker itself and catches only longer names, such as a
        // temporary file left from writing it.
        EXPECT_FALSE(e.path().filename().string().starts_with(".brelk-tov-archive.")) << e.path();
    }
    EXPECT_EQ(error_of(archive_session(config, params())),
              "Целевой каталог контекста уже существует.");

    // A reference that differs only in ASCII letter case still belongs to this archive.
    std::string upper = M.string();
    // The whole path is changed, temporary directory included. On a case-sensitive file system no
    // such file exists, so the restore passes only if the marker is compared as text and not
    // opened as a path.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    archive_write_file(D / ".brelk-tov-archive", upper);
    ASSERT_TRUE(restore_session(config, params()).has_value());
    EXPECT_EQ(read_file(D / "scratch" / "messages.json"), conversation);
    EXPECT_FALSE(fs::exists(D / ".brelk-tov-archive"));
    EXPECT_FALSE(fs::exists(M));
}

TEST_F(Archive, FallbackRefusesAFolderAlreadyReferencedByAnArchive) {
    refuse_folder_renames();
    archive_write_file(dir.path() / "other" / "conv.json", "[]");
    // The marker names an existing conversation elsewhere. Overwriting it would cut that archive
    // off from its working folder, so the conversation has to stay in place.
    archive_write_file(D / ".brelk-tov-archive", (dir.path() / "other" / "conv.json").string());
    EXPECT_EQ(error_of(archive_session(config, params())), "Контекст уже используется архивом.");
    EXPECT_TRUE(fs::exists(D / "scratch" / "messages.json"));
}

TEST_F(Archive, RestoreRefusesConflictsAndForeignReferences) {
    archive_write_file(M, conversation);
    // An empty directory at C is enough to count as a second copy. It has to go before the marker
    // checks below can be reached.
    fs::create_directories(C);
    EXPECT_EQ(error_of(restore_session(config, params())), "Конфликт копий контекста.");
    fs::remove_all(C);
    archive_write_file(D / ".brelk-tov-archive", (dir.path() / "someone-else.json").string());
    EXPECT_EQ(error_of(restore_session(config, params())),
              "Рабочий каталог не принадлежит этому архиву.");
    fs::remove(D / ".brelk-tov-archive");
    // The link points at the right file, but a marker must be a regular file that contains the
    // path. The old marker is removed first because a link cannot be created over it.
    fs::create_symlink(M, D / ".brelk-tov-archive");
    EXPECT_EQ(error_of(restore_session(config, params())),
              "Рабочий каталог не принадлежит этому архиву.");
    EXPECT_EQ(read_file(M), conversation);
}

TEST_F(Archive, ServedThroughTheServer) {
    config.session_methods = testing::make_scripted_methods();
    testing::InProcessServer server(config);
    auto& c = server.client();
    c.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":3}})");
    // The initialize reply is read and dropped so that the next line read is the answer to the
    // archive request.
    c.read_line();
    c.send(
        Json{{"jsonrpc", "2.0"}, {"id", "a"}, {"method", "session/archive"}, {"params", params()}}
            .dump());
    EXPECT_EQ(c.read_line().value_or(""), R"({"id":"a","jsonrpc":"2.0","result":{}})");
    c.send(
        Json{{"jsonrpc", "2.0"}, {"id", "b"}, {"method", "session/archive"}, {"params", params()}}
            .dump());
    EXPECT_EQ(
        c.read_line().value_or(""),
        R"({"error":{"code":-32603,"message":"Целевой каталог контекста уже существует."},"id":"b","jsonrpc":"2.0"})");
    c.send(
        Json{{"jsonrpc", "2.0"}, {"id", "c"}, {"method", "session/restore"}, {"params", params()}}
            .dump());
    EXPECT_EQ(c.read_line().value_or(""), R"({"id":"c","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(server.finish(), 0);
    EXPECT_TRUE(fs::exists(D / "session.json"));
}

TEST(SessionFolderLock, NameAndMutualExclusion) {
    // Only the last path component counts, in lower case. The same id under two different parents
    // therefore shares one lock, as the comparison further down shows.
    const auto name = acp_server::session_lock_name("/x/code/ABCDEF0123456789abcdef0123456789");
    EXPECT_EQ(name, "brelk-code-session-" + platform::current_user_id() +
                        "-abcdef0123456789abcdef0123456789");
    EXPECT_EQ(acp_server::session_lock_name("/x/code/" + S),
              acp_server::session_lock_name("/y/" + S));

    // The folder does not exist, so the lock depends on the name alone. The random id keeps
    // parallel test runs from blocking each other.
    const fs::path folder = "/nowhere/" + platform::new_uuid_hex();
    std::mutex m;
    std::vector<std::string> events;
    auto first = acp_server::lock_session_folder(folder);
    ASSERT_TRUE(first.has_value());
    std::thread second([&] {
        auto lock = acp_server::lock_session_folder(folder);
        std::lock_guard g(m);
        events.push_back(lock ? "second owned" : "second failed");
    });
    {
        std::lock_guard g(m);
        // Recorded before the lock is given back, so "second owned" can only come later, whether
        // the thread is already waiting or has not started yet.
        events.push_back("first releases");
    }
    first = std::unexpected(Error::internal("released"));  // gives the lock back
    second.join();
    EXPECT_EQ(events, (std::vector<std::string>{"first releases", "second owned"}));
}

}  // namespace
}  // namespace brelk::acp
