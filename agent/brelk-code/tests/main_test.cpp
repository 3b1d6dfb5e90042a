/*
 * Checks the version text, the refusal of a bad approval value at ACP start, and the link from
 * Ctrl+C to cancellation tokens. The signal tests send a real SIGINT to the test process itself,
 * so the token must be requested before the signal is sent; with no handler in place the default
 * action would end the process.
 */
#include "brelk/code/main.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <regex>

namespace brelk::code {
namespace {

AgentPaths some_paths() {
    return AgentPaths{
        "/data",
        session::session_files::DataPaths::from_parts("/data", std::nullopt, "/home/u", "/w"),
        std::filesystem::path("/data/cache")};
}

TEST(VersionText, CarriesTheSourceRevision) {
    // regex_match has to cover the whole string, so a shortened revision or a trailing newline
    // fails. The version number is spelled out and must change with the program's.
    EXPECT_TRUE(std::regex_match(main::version_text(),
                                 std::regex(R"(0\.1\.151\+[0-9a-f]{40} \(portable\))")))
        << main::version_text();
}

TEST(RunCommand, AcpWithAnInvalidApprovalExitsWith2) {
    ::testing::internal::CaptureStderr();
    // Approval names are case-sensitive, so the capital letter alone makes "Ask" invalid.
    const int code = main::run_on_runtime(main::AgentContext{some_paths()},
                                          command::Acp{RunSettings{.approval = "Ask"}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "--approval must be ask, auto or never.\n");
}

}  // namespace
}  // namespace brelk::code

namespace brelk::code {
namespace {

TEST(CancelOnCtrlC, FirstCtrlCFiresTheToken) {
    boost::asio::thread_pool pool(2);
    const common::CancellationToken token = main::cancel_on_ctrl_c(pool.get_executor());
    EXPECT_FALSE(token.is_cancelled());
    std::promise<void> fired;
    auto registration = token.on_cancel([&fired] { fired.set_value(); });
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    // The wait ends as soon as the callback runs; 30 seconds is only the limit for a failing run.
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(token.is_cancelled());
    // The callback refers to the local promise, so it is dropped before the pool is stopped.
    registration.reset();
    pool.stop();
    pool.join();
}

TEST(CancelOnCtrlC, TokensOfTwoModesFireTogether) {
    boost::asio::thread_pool pool(2);
    const auto first = main::cancel_on_ctrl_c(pool.get_executor());
    const auto second = main::cancel_on_ctrl_c(pool.get_executor());
    EXPECT_FALSE(first == second);
    std::promise<void> both;
    std::atomic<int> count{0};
    auto on_fire = [&] {
        // The callbacks may run on different pool threads, hence the atomic counter. Only the
        // second one sets the promise, since setting it twice would throw.
        if (++count == 2) both.set_value();
    };
    auto r1 = first.on_cancel(on_fire);
    auto r2 = second.on_cancel(on_fire);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_EQ(both.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    r1.reset();
    r2.reset();
    pool.stop();
    pool.join();
}

}  // namespace
}  // namespace brelk::code
