// The terminal tab against a real host: restarting and killing a terminal through the tab's
// commands leaves exactly the terminals the tab shows on the host, and no shell (nor a job the
// shell started) outlives its terminal. Processes are counted through /proc.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "real_host.hpp"
#include "terminal_tab_view_model.hpp"

namespace brelk::desktop {
namespace {

// The processes whose session is led by one of `leaders` (a shell and everything it started).
std::set<pid_t> in_sessions(const std::set<pid_t>& leaders) {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, ppid, pgrp, session.
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0, group = 0, session = 0;
        if (!(fields >> state >> parent >> group >> session) || state == 'Z') continue;
        if (leaders.contains(session)) found.insert(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class TerminalsOnHost : public testing::RealHost {
  protected:
    void SetUp() override {
        host_environment_.push_back("SHELL=/bin/sh");
        RealHost::SetUp();
        if (HasFatalFailure()) return;
        trust(true);
    }

    tov::CommandReply Reply(const tov::TovCommand& command) const {
        auto reply = TovWebJsonContext::Read<tov::CommandReply>(post(command));
        EXPECT_TRUE(reply && *reply);
        return reply && *reply ? **reply : tov::CommandReply::failure("unreadable reply");
    }

    // The shell's way: the command goes to the host off the interface thread and its reply comes
    // back to it later.
    SendCommand HostSend() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            ++sent_;
            QThreadPool::globalInstance()->start([this, command, done = std::move(done)]() mutable {
                auto reply = Reply(command);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [done = std::move(done), reply = std::move(reply)] { done(reply); },
                    Qt::QueuedConnection);
            });
        };
    }

    std::vector<tov::TerminalSessionInfo> Listed() const {
        auto reply = Reply(new_command("terminal-list"));
        return reply.terminals.value_or(std::vector<tov::TerminalSessionInfo>{});
    }

    // Types a line into the terminal through the host's input route.
    void Type(const std::string& id, const std::string& line) const {
        const std::string request =
            "POST /terminals/" + id +
            "/input HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(line.size()) + "\r\n\r\n" +
            line;
        const auto raw = host_->http(request);
        ASSERT_TRUE(raw && raw->starts_with("HTTP/1.1 204")) << raw.value_or("no reply");
    }

    // A shell of the tab's current terminal that has started a job of its own.
    pid_t ShellWithAJob(const TerminalTabViewModel& tab) {
        const auto listed = Listed();
        EXPECT_EQ(listed.size(), 1U);
        if (listed.size() != 1U) return 0;
        EXPECT_EQ(listed[0].id, tab.terminalId().toStdString());
        const auto shell = static_cast<pid_t>(listed[0].pid);
        Type(listed[0].id, "sleep 300 &\n");
        EXPECT_TRUE(eventually([&] { return in_sessions({shell}).size() >= 2; }))
            << "no job in the shell's session";
        return shell;
    }

    int sent_ = 0;
};

TEST_F(TerminalsOnHost, RestartAndKillLeaveNoTerminalOrShellBehind) {
    auto create = new_command("terminal-create");
    create.terminal_create = tov::TerminalCreateRequest{.working_directory = project_.string(),
                                                        .title = std::nullopt,
                                                        .shell = std::nullopt,
                                                        .cols = 80,
                                                        .rows = 24};
    const auto made = Reply(create);
    ASSERT_TRUE(made.terminal) << made.error.value_or("");
    TerminalTabViewModel tab(*made.terminal, HostSend(), nullptr);

    std::set<pid_t> shells;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        shells.insert(ShellWithAJob(tab));
        // Two presses while the first restart runs make one new terminal.
        bool finished = false;
        tab.RestartAsync([&] { finished = true; });
        tab.RestartAsync({});
        ASSERT_TRUE(eventually([&] { return finished; }));
        ASSERT_FALSE(tab.tabStatus()->hasFault()) << tab.tabStatus()->fault().toStdString();
        ASSERT_TRUE(tab.isRunning());
        ASSERT_TRUE(eventually([&] { return in_sessions(shells).empty(); }))
            << "a shell outlived its restart";
    }
    shells.insert(ShellWithAJob(tab));

    std::optional<Status> killed;
    tab.KillAsync([&](Status status) { killed = status; });
    ASSERT_TRUE(eventually([&] { return killed.has_value(); }));
    EXPECT_TRUE(*killed);
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(eventually([&] { return in_sessions(shells).empty(); }))
        << "processes left: " << in_sessions(shells).size();
    EXPECT_EQ(shells.size(), 4U);
}

}  // namespace
}  // namespace brelk::desktop
