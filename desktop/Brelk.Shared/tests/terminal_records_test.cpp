// Terminals and the host's stop on the desktop: the requests as the desktop
// writes them, the terminal as it reads it, and the terminal's route targets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brelk/desktop/terminal_routes.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "parity.hpp"

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;

tov::TerminalSessionInfo read_terminal(std::string_view json) {
    const auto terminal = TovWebJsonContext::Read<tov::TerminalSessionInfo>(json);
    EXPECT_TRUE(terminal && *terminal) << (terminal ? "null" : terminal.error().message);
    return terminal && *terminal ? **terminal : tov::TerminalSessionInfo{};
}

TEST(DesktopTerminalRecords, RequestsAsWritten) {
    tov::TerminalCreateRequest create;
    create.working_directory = "/home/u/Proj";
    create.title = "Proj";
    EXPECT_EQ(
        TovWebJsonContext::Write(create),
        R"({"workingDirectory":"/home/u/Proj","title":"Proj","shell":null,"cols":120,"rows":32})");
    const auto absent = TovWebJsonContext::Read<tov::TerminalCreateRequest>("{}");
    ASSERT_TRUE(absent && *absent);
    EXPECT_EQ((*absent)->cols, 120);
    EXPECT_EQ((*absent)->rows, 32);

    // Written as held: the host clamps.
    EXPECT_EQ(TovWebJsonContext::Write(tov::TerminalResizeRequest{100, 30}),
              R"({"cols":100,"rows":30})");
    EXPECT_EQ(TovWebJsonContext::Write(tov::TerminalResizeRequest{0, -4}),
              R"({"cols":0,"rows":-4})");

    EXPECT_EQ(TovWebJsonContext::Write(tov::StopHostRequest{"", false}),
              R"({"project":"","onlyIdle":false})");
    EXPECT_EQ(TovWebJsonContext::Write(tov::StopHostRequest{"", true}),
              R"({"project":"","onlyIdle":true})");
    EXPECT_EQ(TovWebJsonContext::Write(tov::StopHostRequest{"/p", true}),
              R"({"project":"/p","onlyIdle":true})");
    const auto stop = TovWebJsonContext::Read<tov::StopHostRequest>("{}");
    ASSERT_TRUE(stop && *stop);
    EXPECT_EQ(**stop, (tov::StopHostRequest{"", false}));
    EXPECT_FALSE(TovWebJsonContext::Read<tov::StopHostRequest>(R"({"onlyIdle":null})"));
    EXPECT_FALSE(TovWebJsonContext::Read<tov::TerminalResizeRequest>(R"({"cols":null})"));
}

TEST(DesktopTerminalRecords, ATerminalAsRead) {
    const auto empty = read_terminal("{}");
    EXPECT_EQ(empty.id, "");
    EXPECT_EQ(empty.shell, "");
    EXPECT_EQ(empty.cols, 120);
    EXPECT_EQ(empty.rows, 32);
    EXPECT_EQ(empty.pid, 0);
    EXPECT_FALSE(empty.running);
    EXPECT_FALSE(empty.exit_code);

    // The constructor's keys last read the same as first.
    const auto last =
        read_terminal(R"({"shell":"bash","pid":"12","cols":0,"rows":50,"running":true,)"
                      R"("exitCode":0,"createdUtc":"2025-03-01T01:00:00+01:00",)"
                      R"("workingDirectory":"/p/w","project":"/p","title":"T","id":"abc"})");
    const auto first =
        read_terminal(R"({"id":"abc","project":"/p","workingDirectory":"/p/w","title":"T",)"
                      R"("shell":"bash","pid":12,"cols":0,"rows":50,"running":true,"exitCode":0,)"
                      R"("createdUtc":"2025-03-01T00:00:00Z"})");
    EXPECT_EQ(last, first);
    EXPECT_EQ(last.cols, 0);
    EXPECT_EQ(last.exit_code, 0);
    EXPECT_EQ(read_terminal(R"({"exitCode":null})").exit_code, std::nullopt);
    EXPECT_FALSE(TovWebJsonContext::Read<tov::TerminalSessionInfo>(R"({"running":null})"));

    // The same instant at another offset is the same terminal; no exit code is not 0.
    auto no_code = first;
    no_code.exit_code.reset();
    EXPECT_NE(no_code, first);
}

TEST(DesktopTerminalRecords, TheIdIsEncodedInRouteTargets) {
    EXPECT_EQ(TerminalRoutes::Resize("0123456789abcdef0123456789abcdef"),
              "/terminals/0123456789abcdef0123456789abcdef/resize");
    EXPECT_EQ(TerminalRoutes::Stream("A-z_~9"), "/terminals/A-z_~9/stream");
    EXPECT_EQ(TerminalRoutes::Input("../../stop?x=1#f"),
              "/terminals/%2E%2E%2F%2E%2E%2Fstop%3Fx%3D1%23f/input");
    EXPECT_EQ(TerminalRoutes::Resize(".."), "/terminals/%2E%2E/resize");
    EXPECT_EQ(TerminalRoutes::Resize(std::string("a b\r\n\0%\xc3\xa9", 9)),
              "/terminals/a%20b%0D%0A%00%25%C3%A9/resize");
    EXPECT_EQ(TerminalRoutes::Resize(""), "/terminals//resize");
}

TEST(DesktopTerminalRecords, FullySetRecordsCrossBothWays) {
    tov::TerminalSessionInfo terminal;
    terminal.id = "t";
    terminal.project = "/p";
    terminal.working_directory = "/p/w";
    terminal.title = "Build";
    terminal.shell = "zsh";
    terminal.pid = 4321;
    terminal.cols = 80;
    terminal.rows = 24;
    terminal.running = false;
    terminal.exit_code = -1;
    terminal.created_utc = tov::codec::UtcTime{std::chrono::sys_days{2025y / 3 / 1} + 9h};
    testing::expect_parity(terminal);
    testing::expect_parity(tov::TerminalCreateRequest{"/p", "T", "/bin/sh", 10, 4});
    testing::expect_parity(tov::TerminalResizeRequest{500, 200});
    testing::expect_parity(tov::TerminalResizeRequest{});
    testing::expect_parity(tov::StopHostRequest{"/p", true});
    testing::expect_parity(tov::StopHostRequest{});
}

}  // namespace
}  // namespace brelk::desktop
