/*
 * Checks the saved account state from its text form up to the decisions built on it. The first
 * group covers the time format and the JSON, the AccountsStore group covers the move between a
 * plain file and a sealed store as well as locking and readiness, and the last two cover scopes
 * and command results. Store tests often load through a second account object, which shows that
 * the state came from disk and not from memory. Many expectations test two things at once: that a
 * call succeeded, and the value it returned.
 */
#include "brelk/providers/accounts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "account_fixture.hpp"
#include "brelk/providers/account_commands.hpp"
#include "brelk/providers/auth.hpp"

namespace brelk::providers::testing {
namespace {

using namespace std::chrono;
using accounts::format_expires;
using accounts::parse_rfc3339;
using accounts::parse_state;
using accounts::serialize_state;

// The fraction grows in groups of three digits and is left out for whole seconds: 250 ms gives
// .250, 250001 µs gives .250001 and 7 ns gives .000000007.
TEST(AccountsState, ExpiresIsUtcWithTheShortestExactFraction) {
    const sys_seconds base = sys_days{year{2026} / 12 / 16} + hours{18} + minutes{34} + seconds{2};
    EXPECT_EQ(format_expires(base), "2026-12-16T18:34:02+00:00");
    EXPECT_EQ(format_expires(base + milliseconds{250}), "2026-12-16T18:34:02.250+00:00");
    EXPECT_EQ(format_expires(base + microseconds{250001}), "2026-12-16T18:34:02.250001+00:00");
    EXPECT_EQ(format_expires(base + nanoseconds{7}), "2026-12-16T18:34:02.000000007+00:00");
}

TEST(AccountsState, Rfc3339AcceptsAnyOffsetAndRejectsJunk) {
    const sys_seconds base = sys_days{year{2026} / 12 / 16} + hours{18};
    EXPECT_EQ(parse_rfc3339("2026-12-16T18:00:00Z"), base);
    // 20:30 at +02:30 and 18:00 UTC are the same instant; in the next case 17:00:00.5 at -01:00 is
    // 18:00:00.5 UTC.
    EXPECT_EQ(parse_rfc3339("2026-12-16T20:30:00+02:30"), base);
    EXPECT_EQ(parse_rfc3339("2026-12-16T17:00:00.5-01:00"), base + milliseconds{500});
    // In order: no offset, month 13, a day that February lacks, an offset without a colon, plain
    // words, and text after a complete time.
    for (const char* bad : {"2026-12-16T18:00:00", "2026-13-16T18:00:00Z", "2026-02-30T18:00:00Z",
                            "2026-12-16T18:00:00+0200", "yesterday", "2026-12-16T18:00:00Zjunk"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(AccountsState, SerializesInDeclaredOrderWithNulls) {
    ChatGptState state{"urn:uuid:0", "b", {}};
    // Profile b is added before a, yet a is written first, so the output follows the profile names
    // and not the order of insertion.
    state.profiles["b"] =
        ChatGptProfile{"client", "sub-1", std::nullopt,
                       ChatGptTokens{"acc", std::nullopt, "idt", "s1 s2",
                                     sys_days{year{2026} / 1 / 2} + milliseconds{250}}};
    state.profiles["a"] = ChatGptProfile{"c2", "sub-2", "a@example.test", std::nullopt};
    EXPECT_EQ(
        serialize_state(state).value(),
        R"({"HostId":"urn:uuid:0","Active":"b","Profiles":{"a":{"ClientId":"c2","Subject":"sub-2","Email":"a@example.test","Tokens":null},)"
        R"("b":{"ClientId":"client","Subject":"sub-1","Email":null,"Tokens":{"Access":"acc","Refresh":null,"Id":"idt","Scopes":"s1 s2","Expires":"2026-01-02T00:00:00.250+00:00"}}}})");
    // Reading the text back must give an equal state, including the nulls and the quarter second.
    EXPECT_EQ(parse_state(serialize_state(state).value()), state);
}

// Objects may list their keys in any order, and an array is read by position: client, subject,
// email, tokens, and inside the tokens access, refresh, id, scopes, expiry. Unknown keys are
// ignored and a missing Active counts as none.
TEST(AccountsState, ReadsAnyOrderArraysAndMissingActive) {
    auto state = parse_state(
        R"({"Profiles":{"x":["cid","sub",null,["a",null,"i","s","2026-01-01T00:00:00+01:00"]]},"HostId":"h","Extra":1})");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->active);
    ASSERT_TRUE(state->profiles.at("x").tokens);
    // Midnight at +01:00 is 23:00 UTC on the day before.
    EXPECT_EQ(state->profiles.at("x").tokens->expires, sys_days{year{2025} / 12 / 31} + hours{23});
    auto no_tokens =
        parse_state(R"(["h",null,{"y":{"ClientId":"c","Subject":"s","Tokens":null}}])");
    // Here the whole state is an array, and the profile object leaves out Email without being
    // rejected.
    ASSERT_TRUE(no_tokens);
    EXPECT_FALSE(no_tokens->profiles.at("y").tokens);
    // Rejected in order: an array for Profiles, a key in the wrong case, a number for Active, no
    // Profiles, text that is not JSON, and tokens with fields missing.
    for (
        const char* bad :
        {R"({"HostId":"h","Profiles":[]})", R"({"hostId":"h","Profiles":{}})",
         R"({"HostId":"h","Active":5,"Profiles":{}})", R"({"HostId":"h"})", "not json",
         R"({"HostId":"h","Profiles":{"x":{"ClientId":"c","Subject":"s","Tokens":{"Access":"a"}}}})"})
        EXPECT_FALSE(parse_state(bad)) << bad;
}

TEST(AccountsState, NewStateHasAUuidHostId) {
    const auto a = accounts::new_state();
    EXPECT_TRUE(std::regex_match(
        a.host_id,
        std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << a.host_id;
    EXPECT_NE(a.host_id, accounts::new_state().host_id);
}

class AccountsStore : public AccountsFixture {};

TEST_F(AccountsStore, NothingSavedGivesFreshStatesAndWritesNothing) {
    auto acc = make_accounts();
    auto a = accounts::load_accounts(*acc);
    auto b = accounts::load_accounts(*acc);
    ASSERT_TRUE(a && b);
    // A load does not save the state it makes up, so even the same object gives a new host id
    // until a caller saves one.
    EXPECT_NE(a->host_id, b->host_id);
    EXPECT_TRUE(a->profiles.empty());
    EXPECT_FALSE(fs::exists(acc->plain_file()));
    EXPECT_FALSE(fs::exists(acc->store_file()));
}

TEST_F(AccountsStore, SavedStateIsSealedAndReadBack) {
    auto acc = make_accounts();
    ChatGptState state = accounts::new_state();
    state.active = "default";
    state.profiles["default"] = ChatGptProfile{"cid", "sub", "me@example.test",
                                               tokens("ACCESS-SECRET", "REFRESH-SECRET", now_)};
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true).value());
    EXPECT_FALSE(fs::exists(acc->plain_file()));
    const std::string raw = slurp(acc->store_file());
    // Both token values contain this word, so one search covers the access and the refresh token.
    EXPECT_EQ(raw.find("SECRET"), std::string::npos);
    EXPECT_EQ(raw.find("me@example.test"), std::string::npos);
    // A new account object has to open and unseal the file again.
    EXPECT_EQ(accounts::load_accounts(*make_accounts()).value(), state);
}

TEST_F(AccountsStore, PlainFileMovesIntoTheStoreOnLoad) {
    ChatGptState state = accounts::new_state();
    state.profiles["p"] = ChatGptProfile{"cid", "sub", std::nullopt, std::nullopt};
    fs::create_directories(folder());
    std::ofstream(folder() / "accounts.json") << serialize_state(state).value();
    auto acc = make_accounts();
    EXPECT_EQ(accounts::load_accounts(*acc).value(), state);
    EXPECT_FALSE(fs::exists(acc->plain_file()));
    EXPECT_TRUE(fs::exists(acc->store_file()));
    // The plain file is gone by now, so this load can only be served by the store.
    EXPECT_EQ(accounts::load_accounts(*acc).value(), state);
}

// Two kinds of failure must stay apart: content that does not parse is not an I/O failure, while a
// path that cannot be read as a file is.
TEST_F(AccountsStore, UnreadablePlainFileFails) {
    fs::create_directories(folder());
    std::ofstream(folder() / "accounts.json") << R"({"hostId":"x","Profiles":{}})";
    auto r = accounts::load_accounts(*make_accounts());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Cannot read the saved ChatGPT accounts.");
    EXPECT_FALSE(r.error().io_failure);
    fs::remove(folder() / "accounts.json");
    // A directory in place of the file makes the read itself fail, whatever rights the test runs
    // with.
    fs::create_directory(folder() / "accounts.json");
    auto io = accounts::load_accounts(*make_accounts());
    ASSERT_FALSE(io);
    EXPECT_TRUE(io.error().io_failure);
}

// Unlike a bad plain file, a store that cannot be unsealed is no error: it is removed and the
// caller starts with no profiles.
TEST_F(AccountsStore, CorruptStoreIsDeletedAndGivesAFreshState) {
    fs::create_directories(folder());
    std::ofstream(folder() / "accounts.dat") << "definitely not sealed";
    auto acc = make_accounts();
    auto r = accounts::load_accounts(*acc);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->profiles.empty());
    EXPECT_FALSE(fs::exists(acc->store_file()));
}

TEST_F(AccountsStore, KeepingThePlainFormRewritesThePlainFile) {
    // An opener that returns null stands for a machine with no usable store.
    auto acc = make_accounts([] { return std::shared_ptr<secrets::CredentialStore>(); });
    ChatGptState state = accounts::new_state();
    // The returned flag says whether the state went into the store. False is still a successful
    // save, here to the plain file.
    EXPECT_FALSE(accounts::save_accounts(*acc, state, true).value());
    ASSERT_TRUE(fs::exists(acc->plain_file()));
    struct stat st {};
    ASSERT_EQ(::stat(acc->plain_file().c_str(), &st), 0);
    // The mask drops the file type bits; the rest must let the owner alone read and write, since
    // this form is not sealed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A working store later: a save that keeps the form stays plain, one that asks for the store
    // moves it.
    auto working = make_accounts();
    state.active = "x";
    // The last argument asks for the store. With false, an existing plain file is rewritten in
    // place even though the store would work.
    EXPECT_FALSE(accounts::save_accounts(*working, state, false).value());
    EXPECT_TRUE(fs::exists(working->plain_file()));
    EXPECT_FALSE(fs::exists(working->store_file()));
    EXPECT_TRUE(accounts::save_accounts(*working, state, true).value());
    EXPECT_FALSE(fs::exists(working->plain_file()));
    EXPECT_EQ(accounts::load_accounts(*working).value(), state);
}

TEST_F(AccountsStore, AFailingStoreFallsBackToPlainAndIsForgotten) {
    fs::create_directories(root_ / "open-keys");
    // A key folder open to everyone is what makes sealing fail in this test, although the opener
    // itself is supplied and runs.
    fs::permissions(root_ / "open-keys", fs::perms::all);
    int opened = 0;
    auto acc = make_accounts([&] {
        ++opened;
        return secrets::CredentialStore::open(folder() / "accounts.dat",
                                              platform::DataProtector(root_ / "open-keys"));
    });
    ChatGptState state = accounts::new_state();
    EXPECT_FALSE(accounts::save_accounts(*acc, state, true).value());
    EXPECT_TRUE(fs::exists(acc->plain_file()));
    // After the failure the account object reports no store, and the later save goes straight to
    // the plain file. The count of one shows that the opener is not tried again.
    EXPECT_FALSE(acc->store());
    EXPECT_FALSE(accounts::save_accounts(*acc, state, true).value());
    EXPECT_EQ(opened, 1);
}

// The other settings stay unset, since a relative folder is refused before they matter.
TEST_F(AccountsStore, LockNeedsAnAbsoluteFolder) {
    ChatGptAccounts::Settings s;
    s.folder = "relative/chatgpt";
    ChatGptAccounts acc(std::move(s));
    auto r = run_task(accounts::lock_accounts(acc, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "A per-user application data directory is required for ChatGPT credentials.");
    EXPECT_TRUE(r.error().io_failure);
}

TEST_F(AccountsStore, LockWaitEndsWhenCancelled) {
    auto acc = make_accounts();
    // The lock lasts as long as this result lives, so the second attempt below has to wait.
    auto held = run_task(accounts::lock_accounts(*acc, {}));
    ASSERT_TRUE(held);
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // Taking the lock also created the folder, open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const common::CancellationToken source;
    // The cancel must come from another thread because run_task blocks this one. The thread is
    // declared after the token it refers to, so it is joined before the token is destroyed.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(milliseconds(250));
        source.cancel();
    });
    auto second = run_task(accounts::lock_accounts(*acc, source));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().cancelled);
    EXPECT_EQ(second.error().message, "Session cancelled.");
}

TEST_F(AccountsStore, LockIsTakenAgainAfterRelease) {
    auto acc = make_accounts();
    { ASSERT_TRUE(run_task(accounts::lock_accounts(*acc, {}))); }
    EXPECT_TRUE(run_task(accounts::lock_accounts(*acc, {})));
}

// Walks one account through the states that decide readiness. It needs an active profile with the
// plan scope, and tokens that are either unexpired or can be refreshed.
TEST_F(AccountsStore, ReadinessOfTheActiveAccount) {
    auto acc = make_accounts();
    // Loads the saved state again on each call, so a change to the local state counts only after a
    // save.
    auto ready = [&] { return run_async(accounts::active_account_ready(*acc, {})).value(); };
    EXPECT_FALSE(ready());
    ChatGptState state = accounts::new_state();
    state.active = "a";
    state.profiles["a"] = ChatGptProfile{"c", "s", std::nullopt, tokens("acc", std::nullopt, now_)};
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    EXPECT_FALSE(ready());  // expires exactly now, no refresh token
    // One second past the clock is enough, which together with the case above fixes the limit: the
    // expiry must be later than now.
    state.profiles["a"].tokens->expires = now_ + seconds(1);
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    EXPECT_TRUE(ready());
    // Expired five hours ago, but the refresh token makes the account usable.
    state.profiles["a"].tokens = tokens("acc", "ref", now_ - hours(5));
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    EXPECT_TRUE(ready());
    // The refresh token is still there, so only the missing plan scope can turn the answer to
    // false.
    state.profiles["a"].tokens->scopes = "openid offline_access";
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    EXPECT_FALSE(ready());
    state.profiles["a"].tokens.reset();
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    EXPECT_FALSE(ready());
}

TEST(PlanScope, SplitsAtSingleSpacesOnly) {
    // Two spaces enclose an empty piece, which does no harm. Tabs and newlines do not separate, so
    // there the whole text is one unknown scope.
    EXPECT_TRUE(auth::has_plan_scope("openid  chatgpt.tokens.use.direct"));
    EXPECT_TRUE(auth::has_plan_scope("chatgpt.tokens.use.direct"));
    EXPECT_FALSE(auth::has_plan_scope("openid\tchatgpt.tokens.use.direct"));
    EXPECT_FALSE(auth::has_plan_scope("openid\nchatgpt.tokens.use.direct"));
    // The scope must match as a whole, not as a prefix.
    EXPECT_FALSE(auth::has_plan_scope("chatgpt.tokens.use.directly"));
    // Null stands for having nothing to check, and it fails as an authorization error that tells
    // the user how to sign in.
    auto missing = auth::require_plan_scope(nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Authorize ChatGPT plan usage with brelk-code login.");
    EXPECT_TRUE(missing.error().auth_failure);
}

TEST(AccountReport, ExitCodesAndStreams) {
    using account_commands::report_account_result;
    auto ok = report_account_result(std::string("Signed out of ChatGPT."));
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.out, "Signed out of ChatGPT.\n");
    auto cancelled = report_account_result(std::unexpected(ProviderError::make_cancelled()));
    // 130 is the shell convention for a command ended by Ctrl+C, 128 plus signal 2.
    EXPECT_EQ(cancelled.exit_code, 130);
    EXPECT_EQ(cancelled.err, "ChatGPT account operation cancelled.\n");
    auto timed = report_account_result(
        std::unexpected(ProviderError::make_timed_out("ChatGPT sign-in timed out.")));
    EXPECT_EQ(timed.exit_code, 1);
    // The error's own text is replaced by a fixed line for a timeout, as for a cancel; other
    // errors keep their message and gain a newline.
    EXPECT_EQ(timed.err, "ChatGPT account operation timed out.\n");
    auto other = report_account_result(std::unexpected(ProviderError::make("No luck.")));
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.err, "No luck.\n");
    EXPECT_TRUE(other.out.empty());
}

}  // namespace
}  // namespace brelk::providers::testing
