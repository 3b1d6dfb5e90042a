// The host's run frame through its real binary: host.json's life, the single instance,
// the stop, the connection limit and the end of children when the host is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "brelk/platform/file_lock.hpp"
#include "brelk/test_support/build_allowance.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/processes.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_host/base/host_log.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::HostBundle;
using test_support::HostRun;
using test_support::read_text;

// A request without the token: every served connection answers it 401.
constexpr const char* kRequest = "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
constexpr const char* kRefused = "HTTP/1.1 401";

// Text after the last newline is dropped, so an unfinished line is not counted: a, newline, b
// gives just the line a.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// A connected client socket; -1 when the connection failed.
int connect_to(const fs::path& path) {
    // Close-on-exec keeps the socket out of host processes started later; a copy inherited there
    // would hold the connection open after the close here.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path holds 108 bytes on Linux, so the path has to be shorter than that. The zeroed
    // struct supplies the terminator.
    std::copy(text.begin(), text.end(), address.sun_path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the server sends before it closes, within the limit.
std::string read_until_closed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // A timeval has separate fields for seconds and microseconds: 1500 ms becomes 1 and 500000.
    // The timeout applies to each read, not to their sum.
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buffer[4096];
    // A read of 0 is the server's close; a timeout or an error gives -1. Both end the loop, and
    // what has arrived so far is returned.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Processes whose command line starts with the program (the host and its watchdog).
std::set<pid_t> processes_of(const fs::path& program) {
    std::set<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes. The check also keeps stoi below from
        // throwing on names such as self.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string first;
        // Arguments in cmdline are separated by zero bytes, so this reads just the program path. A
        // process that ended since the listing gives an empty string, which does not match.
        std::getline(in, first, '\0');
        if (first == program.string()) found.insert(std::stoi(name));
    }
    return found;
}

TEST(HostRunFrame, PublishesServesAndStopsOnSigterm) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    const auto info = host->wait_serving();
    ASSERT_TRUE(info) << host->err();
    const std::string text = read_text(bundle.host_json());
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    std::vector<std::string> keys;
    // Key order is part of the check, so the JSON type has to keep the order of the file; sorted
    // keys would put address first.
    for (const auto& [key, value] : info->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"pid", "started", "address", "token", "executable",
                                              "draining", "starting"}));
    EXPECT_EQ((*info)["pid"], host->pid());
    // Pid and start time together identify a process, since a pid can be reused. If the start time
    // cannot be read, -1 takes its place and fails the comparison with a real one.
    EXPECT_EQ((*info)["started"], tov::local::process_start_time(host->pid()).value_or(-1));
    EXPECT_EQ((*info)["address"], bundle.socket_path().string());
    EXPECT_EQ((*info)["token"].get<std::string>().size(), 43u);
    EXPECT_EQ((*info)["executable"], bundle.host_program().string());
    EXPECT_EQ((*info)["draining"], false);
    EXPECT_EQ(test_support::mode_of(bundle.socket_path()), 0600u);

    const auto refused = host->http(kRequest);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with(kRefused)) << *refused;
    // With the token, a path that is no route is answered 404.
    const auto reply =
        host->http("GET /x HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                   (*info)["token"].get<std::string>() + "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 404")) << *reply;

    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
    // A clean stop removes both the record that leads clients to the host and the socket they
    // connect to.
    EXPECT_FALSE(fs::exists(bundle.host_json()));
    EXPECT_FALSE(fs::exists(bundle.socket_path()));
    for (const auto& entry : fs::directory_iterator(bundle.data_dir())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
    const auto lines = lines_of(read_text(bundle.data_dir() / "host.log"));
    // Just two lines means that neither the refused request nor the one without a route is logged.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" host started pid=" + std::to_string(host->pid())));
    EXPECT_TRUE(lines[1].ends_with(" host stopped"));
    // The token is what opens the host to a client, so it may appear in neither the log nor the
    // standard output.
    EXPECT_EQ(read_text(bundle.data_dir() / "host.log").find((*info)["token"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(host->out().find((*info)["token"].get<std::string>()), std::string::npos);
}

TEST(HostRunFrame, SettingsVerbsChangeTheFilesOfTheDataFolder) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    const auto info = host->wait_serving();
    ASSERT_TRUE(info) << host->err();
    const std::string token = (*info)["token"].get<std::string>();
    // Content-Length counts bytes, which is what size gives for a std::string. Connection: close
    // ends the exchange after one reply, so the reader need not work out where the reply stops.
    const auto command = [&](const std::string& body) {
        return host->http("POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                          token + "\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    const auto saved =
        command(R"({"project":"/Work/Proj","action":"policy-save-project","commandPolicy":)"
                R"({"commands":[{"pattern":"rm","action":"deny"}]}})");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->starts_with("HTTP/1.1 200")) << *saved;
    EXPECT_NE(saved->find("\"linux_landlock\""), std::string::npos) << *saved;
    EXPECT_NE(read_text(bundle.data_dir() / "project-policies.json").find("\"/Work/Proj\""),
              std::string::npos);

    const auto distrusted =
        command(R"({"project":"/Work/Proj","action":"workspace-trust-set","enabled":false})");
    ASSERT_TRUE(distrusted);
    EXPECT_TRUE(distrusted->starts_with("HTTP/1.1 200")) << *distrusted;
    // Distrust is recorded by listing the project under untrusted; being absent from trusted is
    // not enough.
    EXPECT_EQ(read_text(bundle.data_dir() / "trusted-projects.json"),
              R"({"trusted":[],"untrusted":["/Work/Proj"]})");

    const auto unknown = command(R"({"project":"/Work/Proj","action":"policy-foo"})");
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->find("Unknown policy command 'policy-foo'."), std::string::npos) << *unknown;

    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(HostRunFrame, DrainingShowsWhileABusyConnectionFinishes) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(host->wait_serving()) << host->err();
    // Requests sent without reading the replies: the server's writes stall, so the
    // connection is busy when the stop comes.
    const int fd = connect_to(bundle.socket_path());
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // Without Connection: close the requests share one connection that stays open, and their
    // replies pile up on it.
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string batch;
    for (int i = 0; i < 256; ++i) batch += request;
    // The socket does not block, so send returns -1 once the buffers are full and the loop ends.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // program.
    while (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) > 0) {
    }
    // The stop must come once the host is answering (on a loaded machine it may not have read
    // a request yet, and an idle connection does not hold the stop).
    pollfd answered{fd, POLLIN, 0};
    // poll waits for the first reply without reading it, so the backlog stays. The result 1 is one
    // ready descriptor; 0 would mean that ten seconds passed.
    ASSERT_EQ(::poll(&answered, 1, 10'000), 1);
    host->signal(SIGTERM);
    // The draining state lasts only from the signal to the exit, so the file is looked at again on
    // changes in the folder instead of once.
    EXPECT_TRUE(test_support::wait_for_change(bundle.data_dir(), [&] {
        const auto info = test_support::read_host_json(bundle.host_json());
        return info && (*info)["draining"] == true && (*info)["starting"] == false;
    }));
    // The client has neither read nor closed by now, so a stalled connection can delay the stop
    // but not prevent it.
    EXPECT_EQ(host->wait_exit(), 0);
    EXPECT_FALSE(fs::exists(bundle.host_json()));
    ::close(fd);
}

TEST(HostRunFrame, ASecondHostLeavesTheFirstAloneAndLeavesAMarker) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto first = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(first->wait_serving()) << first->err();
    const std::string published = read_text(bundle.host_json());

    // The endpoint differs but the data folder is the same, so the clash is over the folder and
    // not over a socket.
    auto second = HostRun::start(bundle, {"--endpoint", (bundle.root() / "other.sock").string()});
    EXPECT_EQ(second->wait_exit(), 1);
    EXPECT_EQ(second->err(), std::string(platform::kFileInUseMessage) + "\n");
    // The losing host must neither rewrite nor remove this file, or clients could no longer find
    // the address and token of the first.
    EXPECT_EQ(read_text(bundle.host_json()), published);
    EXPECT_EQ(
        read_text(bundle.data_dir() / "host-crash.json"),
        R"({"source":"HostStartup","category":"access_denied","operation":"startup","exceptionType":"HostError"})");
    const auto log = read_text(bundle.data_dir() / "host.log");
    EXPECT_NE(log.find(" host failed " + std::string(platform::kFileInUseMessage) + "\n"),
              std::string::npos);
    // This has to be checked while the first host still runs, because its own stop line goes to
    // the same log. The second host failed before logging a start, so its exit adds no stop line.
    EXPECT_EQ(log.find("host stopped"), std::string::npos);

    first->signal(SIGINT);
    EXPECT_EQ(first->wait_exit(), 0);
    // The next start takes the marker in (as its first diagnostic) and deletes it.
    auto third = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(third->wait_serving()) << third->err();
    EXPECT_FALSE(fs::exists(bundle.data_dir() / "host-crash.json"));
    third->signal(SIGTERM);
    EXPECT_EQ(third->wait_exit(), 0);
}

TEST(HostRunFrame, ASocketThatAnotherServerServesEndsTheStart) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = bundle.socket_path().string();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening matters here: a socket that is bound but does not listen refuses connections, just
    // as a dead one does.
    ASSERT_EQ(::listen(server, 4), 0);

    auto host = HostRun::start(bundle, bundle.endpoint_args());
    EXPECT_EQ(host->wait_exit(), 1);
    EXPECT_EQ(host->err(), "create named pipe '" + path + "': Address already in use\n");
    EXPECT_FALSE(fs::exists(bundle.host_json()));
    EXPECT_TRUE(fs::exists(bundle.data_dir() / "host-crash.json"));
    EXPECT_TRUE(fs::exists(bundle.socket_path()));  // the other server's socket stays
    ::close(server);

    // A dead socket of this user is ours to replace.
    auto next = HostRun::start(bundle, bundle.endpoint_args());
    // Closing the descriptor left the socket file behind with no listener. A path in use cannot be
    // bound, so serving here means that the host removed the file first.
    ASSERT_TRUE(next->wait_serving()) << next->err();
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait_exit(), 0);

    // Anything else at the path is refused.
    test_support::write_text(bundle.socket_path(), "not a socket");
    auto refused = HostRun::start(bundle, bundle.endpoint_args());
    EXPECT_EQ(refused->wait_exit(), 1);
    EXPECT_EQ(refused->err(), "create named pipe '" + path + "': File exists\n");
    // A regular file at the path is left as it was, so a wrong endpoint argument does not cost the
    // user a file.
    EXPECT_EQ(read_text(bundle.socket_path()), "not a socket");
}

TEST(HostRunFrame, FreshNamesAndTokensOnEveryStart) {
    std::set<std::string> addresses;
    std::set<std::string> tokens;
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    for (int i = 0; i < 2; ++i) {
        // Without an endpoint argument the host makes up its own name, which the test learns from
        // host.json.
        auto host = HostRun::start(bundle);
        const auto info = host->wait_serving();
        ASSERT_TRUE(info) << host->err();
        const std::string address = (*info)["address"];
        EXPECT_TRUE(address.starts_with("brelk-tov-")) << address;
        addresses.insert(address);
        tokens.insert((*info)["token"].get<std::string>());
        // The published address is a name here and not a path, so it has to be mapped to the
        // socket. The 0700 mode of the folder keeps other users from reaching it.
        const auto socket = tov::local::endpoint_socket_path(address);
        EXPECT_EQ(test_support::mode_of(socket.parent_path()), 0700u);
        const auto reply = test_support::unix_exchange(socket, kRequest);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->starts_with(kRefused)) << *reply;
        host->signal(SIGTERM);
        EXPECT_EQ(host->wait_exit(), 0);
        EXPECT_FALSE(fs::exists(socket));
    }
    EXPECT_EQ(addresses.size(), 2u);
    EXPECT_EQ(tokens.size(), 2u);
}

TEST(HostRunFrame, The129thConnectionIsClosedAtOnce) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(host->wait_serving()) << host->err();
    std::vector<int> open;
    for (int i = 0; i < 128; ++i) {
        // The connections stay open and idle, as each has to hold its place among the 128 until
        // the extra one is tried.
        open.push_back(connect_to(bundle.socket_path()));
        ASSERT_GE(open.back(), 0);
    }
    const int extra = connect_to(bundle.socket_path());
    ASSERT_GE(extra, 0);
    EXPECT_EQ(read_until_closed(extra), "");  // closed without a byte
    ::close(extra);

    // The 128 are served; once one ends, a new client is served again.
    ASSERT_EQ(::write(open.back(), kRequest, std::strlen(kRequest)),
              static_cast<ssize_t>(std::strlen(kRequest)));
    EXPECT_TRUE(read_until_closed(open.back()).starts_with(kRefused));
    ::close(open.back());
    // This descriptor is already closed, so it must leave the list; the loop at the end would
    // otherwise close its number again, perhaps after reuse.
    open.pop_back();
    bool served = false;
    // Up to 100 tries, ending with the first 401. A try made while the place is still taken gets
    // no such reply and counts as not served.
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        // The server notices the end of the finished connection a moment later.
        const auto reply = test_support::unix_exchange(bundle.socket_path(), kRequest);
        served = reply && reply->starts_with(kRefused);
    }
    EXPECT_TRUE(served);
    for (const int fd : open) ::close(fd);
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(HostRunFrame, KillingTheHostEndsItsChildrenAndTheirGroups) {
    test_support::TempDir marks("tov-marks");
    // The script acts as the agent: $$ is the shell's own pid and $! that of its background sleep.
    // Writing under another name and then renaming means that pids is complete as soon as it
    // exists. The final wait keeps the shell alive beside the sleep.
    const std::string script =
        "#!/bin/sh\nsleep 300 &\necho $$ $! > " + (marks / "pids.tmp").string() + "\nmv " +
        (marks / "pids.tmp").string() + " " + (marks / "pids").string() + "\nwait\n";
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM, script);
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(host->wait_serving()) << host->err();
    ASSERT_TRUE(
        test_support::wait_for_change(marks.path(), [&] { return fs::exists(marks / "pids"); }));
    pid_t agent = 0;
    pid_t grandchild = 0;
    std::ifstream(marks / "pids") >> agent >> grandchild;
    ASSERT_GT(agent, 0);
    ASSERT_GT(grandchild, 0);
    // Without this check, a sleep that had already ended would pass as ended by the kill.
    EXPECT_FALSE(test_support::process_gone(grandchild));
    // Taken before the kill, since a process that is gone can no longer be found by its command
    // line. The set holds the host as well as its watchdog.
    const auto watchdogs = processes_of(bundle.host_program());

    const auto killed_at = std::chrono::steady_clock::now();
    // SIGKILL cannot be caught, so the host has no chance to end its children itself and the work
    // falls to something outside it.
    host->signal(SIGKILL);
    EXPECT_TRUE(test_support::wait_gone(agent));
    EXPECT_TRUE(test_support::wait_gone(grandchild));
    // The measured time covers the agent and its sleep; the processes of the host program are
    // waited for afterwards, outside this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at,
              test_support::time_limit(std::chrono::seconds(1)));
    for (const pid_t pid : watchdogs) EXPECT_TRUE(test_support::wait_gone(pid)) << pid;
    host->wait_exit();
}

TEST(HostRunFrame, TheNextStartLogsAHostThatWasKilled) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto first = HostRun::start(bundle, bundle.endpoint_args());
    const auto published = first->wait_serving();
    ASSERT_TRUE(published) << first->err();
    const auto pid = (*published)["pid"].get<std::uint32_t>();
    const auto started = (*published)["started"].get<std::int64_t>();
    first->signal(SIGKILL);
    first->wait_exit();
    // A killed host cannot remove its record. This leftover is what the next start has to go by to
    // report the host before it.
    ASSERT_TRUE(fs::exists(bundle.host_json()));

    // The started value counts milliseconds since 1970, so 1797460442120 would be logged as
    // 2026-12-16T22:34:02.120+00:00.
    const std::string line =
        " previous host ended without stopping pid=" + std::to_string(pid) + " started=" +
        base::host_log::timestamp(
            std::chrono::system_clock::time_point{std::chrono::milliseconds(started)}) +
        "\n";
    // Reads the log afresh on each call and goes on one character after each match, so a report
    // written twice is noticed.
    const auto count = [&] {
        const std::string log = read_text(bundle.data_dir() / "host.log");
        std::size_t found = 0;
        for (auto at = log.find("previous host ended"); at != std::string::npos;
             at = log.find("previous host ended", at + 1))
            ++found;
        return found;
    };
    auto second = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(second->wait_serving()) << second->err();
    const std::string log = read_text(bundle.data_dir() / "host.log");
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // Written before this host announces its own start.
    EXPECT_GT(log.find(" host started pid=" + std::to_string(second->pid()), at), at) << log;
    EXPECT_EQ(count(), 1u);

    // A host that stopped leaves nothing to report.
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait_exit(), 0);
    auto third = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(third->wait_serving()) << third->err();
    // The log is kept across starts, so the report made by the second host is still there; a start
    // after a clean stop adds none.
    EXPECT_EQ(count(), 1u);
    third->signal(SIGTERM);
    EXPECT_EQ(third->wait_exit(), 0);
}

}  // namespace
}  // namespace brelk::host
