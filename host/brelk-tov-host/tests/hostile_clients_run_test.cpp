// The real host against clients and agents that misbehave: connections that hold
// every permit, bodies that trickle, terminal jobs left behind by a killed host,
// paths that differ only in letter case, links out of the project, and agent
// tokens used beyond their own project and session.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brelk/platform/pseudo_terminal.hpp"
#include "brelk/test_support/build_allowance.hpp"
#include "brelk/test_support/fake_agent.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
namespace fake_agent = test_support::fake_agent;
using nlohmann::json;

int hostile_clients_run_connect_to(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    std::copy(path.begin(), path.end(), address.sun_path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

void send_text(int fd, std::string_view text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Waits until the process has ended, at most `limit`; true when it has.
bool process_ends(pid_t pid, int limit_ms = 20000) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, limit_ms);
    ::close(fd);
    return ready == 1;
}

// True when the peer has closed the connection within `limit_ms`, having sent
// nothing; `reply` gets whatever it sent.
bool closed_within(int fd, int limit_ms, std::string& reply) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) != 1) return false;
    reply = read_all(fd);
    return true;
}

// Sends one byte to each connection every `period` until it is stopped, as a client
// that keeps its bodies barely alive would.
class Trickle {
  public:
    Trickle(std::vector<int> fds, std::chrono::milliseconds period)
        : thread_([this, fds = std::move(fds), period](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              for (;;) {
                  static_cast<void>(wake_.wait_for(lock, stop, period, [] { return false; }));
                  if (stop.stop_requested()) return;
                  for (const int fd : fds)
                      static_cast<void>(::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT));
              }
          }) {}

  private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

class HostileClients : public testing::VerbRun {
  protected:
    HostileClients() = default;
    explicit HostileClients(std::string_view agent) : VerbRun(agent) {}

    // One request with the given token; the status and the body.
    std::pair<int, std::string> request(const std::string& token, const std::string& method,
                                        const std::string& target,
                                        const std::string& body = {}) const {
        const auto raw = host_->http(
            method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
            token + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body);
        if (!raw || raw->size() < 12) return {0, {}};
        const auto head_end = raw->find("\r\n\r\n");
        return {std::stoi(raw->substr(9, 3)),
                head_end == std::string::npos ? "" : raw->substr(head_end + 4)};
    }

    // The first snapshot line of the folder's event stream.
    std::string first_event_line(const fs::path& folder) const {
        const int fd = hostile_clients_run_connect_to(host_->socket());
        send_text(fd, "GET /events?project=" + folder.string() +
                          "&client=t HTTP/1.1\r\nHost: localhost\r\n"
                          "Authorization: Bearer " +
                          token_ + "\r\n\r\n");
        std::string raw;
        char buffer[4096];
        while (raw.find("\r\n\r\n") == std::string::npos ||
               raw.find("}\n", raw.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return raw;
    }
};

// Every permit, the desktop's spare ones too, held by connections that never finish
// their heads: the desktop's next connections are still served, and another
// client's are not.
TEST_F(HostileClients, TheDesktopIsServedWhileEveryPermitIsHeld) {
    std::vector<int> holders;
    for (int i = 0; i < 160; ++i) {
        const int fd = hostile_clients_run_connect_to(host_->socket());
        ASSERT_GE(fd, 0);
        send_text(fd, "POST /command HTTP/1.1\r\nHost: localhost\r\n");
        holders.push_back(fd);
    }
    const int stranger = hostile_clients_run_connect_to(host_->socket());
    send_text(stranger,
              "GET / HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer not-the-token\r\n\r\n");
    EXPECT_EQ(read_all(stranger), "");
    ::close(stranger);

    for (int round = 0; round < 3; ++round) {
        const auto listed = command("terminal-list");
        EXPECT_FALSE(listed.error) << round;
        EXPECT_TRUE(listed.terminals) << round;
    }
    for (const int fd : holders) ::close(fd);
}

// A body that trickles in closes its connection long before the body time.
TEST_F(HostileClients, ATricklingBodyIsCutOff) {
    const int fd = hostile_clients_run_connect_to(host_->socket());
    ASSERT_GE(fd, 0);
    const auto started = std::chrono::steady_clock::now();
    send_text(fd, "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
                      "\r\nContent-Length: 1000\r\n\r\n{");
    const std::string reply = read_all(fd);
    EXPECT_FALSE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ::close(fd);
}

// A body that comes one byte a second, far below the minimum rate, is ended without
// a reply long before it could be complete.
TEST_F(HostileClients, ABodyThatKeepsTricklingIsEndedByTheLimit) {
    const int fd = hostile_clients_run_connect_to(host_->socket());
    ASSERT_GE(fd, 0);
    send_text(fd, "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
                      "\r\nContent-Length: 1000\r\n\r\n");
    std::string reply;
    bool closed = false;
    int sent = 0;
    while (!closed && sent < 45) {
        closed = ::send(fd, " ", 1, MSG_NOSIGNAL) != 1;
        if (!closed) ++sent;
        closed = closed || closed_within(fd, 1000, reply);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, 30);
    EXPECT_EQ(reply, "");
    ::close(fd);
}

// A job of the terminal's shell, in a group of its own and deaf to hang-ups, ends
// with the host even when the host is killed outright.
TEST_F(HostileClients, TerminalJobsEndWhenTheHostIsKilled) {
    const auto created = command("terminal-create");
    ASSERT_TRUE(created.terminal) << created.error.value_or("");
    const fs::path pid_file = tmp_.path() / "job.pid";
    const std::string input = "set -m; (trap '' HUP; exec sleep 601) & echo $! > " +
                              pid_file.string() + ".tmp && mv " + pid_file.string() + ".tmp " +
                              pid_file.string() + "\n";
    EXPECT_EQ(request(token_, "POST", "/terminals/" + created.terminal->id + "/input", input).first,
              204);
    ASSERT_TRUE(test_support::wait_for_change(tmp_.path(), [&] { return fs::exists(pid_file); }));
    const pid_t job = static_cast<pid_t>(std::stol(test_support::read_text(pid_file)));
    ASSERT_GT(job, 1);
    ASSERT_EQ(::kill(job, 0), 0);
    ASSERT_NE(::getpgid(job), static_cast<pid_t>(created.terminal->pid));  // a group of its own

    // The whole session: the shell, the job and anything else the shell started.
    const auto session = static_cast<pid_t>(created.terminal->pid);
    const std::vector<pid_t> members = platform::session_processes(session);
    EXPECT_GE(members.size(), 2u);

    host_->signal(SIGKILL);
    static_cast<void>(host_->wait_exit());
    const bool ended = process_ends(job);
    if (!ended) ::kill(job, SIGKILL);
    EXPECT_TRUE(ended);
    for (const pid_t member : members) {
        const bool gone = process_ends(member);
        if (!gone) ::kill(member, SIGKILL);
        EXPECT_TRUE(gone) << member;
    }
    const auto left = platform::session_processes(session);
    for (const pid_t member : left) ::kill(member, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the terminal's session are left";
}

// Paths that differ only in letter case are different folders: neither the
// terminal's folder check nor the trust check takes one for the other.
TEST_F(HostileClients, PathsCompareWithTheirLetterCase) {
    const fs::path other = tmp_.path() / "PROJ";
    fs::create_directories(other);
    EXPECT_EQ(command("terminal-create", {{"workingDirectory", other.string()}}).error,
              "File outside the project.");

    trust(true);
    EXPECT_NE(first_event_line(project_).find("\"projectTrusted\":true"), std::string::npos);
    EXPECT_NE(first_event_line(other).find("\"projectTrusted\":false"), std::string::npos);
}

// A SKILL.md reached through a link that leaves the project is not read: the
// built-in text stands, and a custom skill behind such a link is not listed.
TEST_F(HostileClients, RoleSkillsBehindLinksOutOfTheProjectAreNotRead) {
    const fs::path secret = tmp_.path() / "outside" / "SKILL.md";
    fs::create_directories(secret.parent_path());
    test_support::write_text(secret, "---\ndescription: secret\n---\nSECRET TEXT\n");
    const fs::path roles = project_ / ".agents" / "roles" / "git";
    fs::create_directories(roles / "inside");
    test_support::write_text(roles / "inside" / "SKILL.md",
                             "---\ndescription: ours\n---\nOur text\n");
    fs::create_directories(roles / "stolen");
    fs::create_symlink(secret, roles / "stolen" / "SKILL.md");
    // A link that stays in the project is read as the file it names.
    fs::create_directories(roles / "alias");
    fs::create_symlink(roles / "inside" / "SKILL.md", roles / "alias" / "SKILL.md");

    const auto listed = command("project-role-skills-list");
    ASSERT_TRUE(listed.role_skills) << listed.error.value_or("");
    ASSERT_FALSE(listed.role_skills->empty());
    const std::string builtin = listed.role_skills->front().name;
    std::vector<std::string> custom;
    for (const auto& skill : *listed.role_skills) {
        EXPECT_EQ(skill.content.find("SECRET"), std::string::npos) << skill.name;
        if (skill.source == "custom") custom.push_back(skill.name);
    }
    EXPECT_EQ(custom, (std::vector<std::string>{"alias", "inside"}));

    // An override of a built-in skill through a link out of the project.
    fs::create_directories(roles / builtin);
    fs::create_symlink(secret, roles / builtin / "SKILL.md");
    const auto again = command("project-role-skills-list");
    ASSERT_TRUE(again.role_skills);
    for (const auto& skill : *again.role_skills) {
        EXPECT_EQ(skill.content.find("SECRET"), std::string::npos) << skill.name;
        if (skill.name == builtin) {
            EXPECT_EQ(skill.source, "builtin");
        }
    }
}

// Resident memory of a process in KiB: its current size and its peak.
std::pair<long, long> resident_kib(pid_t pid) {
    const std::string status = test_support::read_text("/proc/" + std::to_string(pid) + "/status");
    const auto value = [&](std::string_view key) {
        const auto at = status.find(key);
        return at == std::string::npos ? 0L : std::stol(status.substr(at + key.size()));
    };
    return {value("VmRSS:"), value("VmHWM:")};
}

// A node that writes 250 MiB, half of it as lines of 1 MiB and half as one line,
// costs the host memory bounded by the capture limits, not by what the node writes:
// output is cut while it is read. (The bound is generous: what stays is the node's
// captured 10 MiB and its copies on the way to the run's record and the reply.)
TEST_F(HostileClients, HugeNodeOutputKeepsTheHostSmall) {
    trust(true);
    fs::create_directories(project_ / "flows");
    test_support::write_text(
        project_ / "flows" / "loud.brelkflow",
        "schemaVersion: '0.1'\nid: loud\nname: Loud\nnodes:\n"
        "  - {id: say, typeId: script.run, parameters: {language: bash, code: 'for i in $(seq "
        "125); do head -c 1048576 "
        "/dev/zero | tr \"\\\\0\" x; echo; done; head -c 131072000 /dev/zero | tr \"\\\\0\" y'}}\n"
        "connections: []\n");
    const json run = {{"project", project_.string()},
                      {"action", "flow-run"},
                      {"flowPath", "flows/loud.brelkflow"},
                      {"wait", true}};
    const auto before = resident_kib(host_->pid());
    const std::string body = run.dump();
    const auto raw = test_support::unix_exchange(
        host_->socket(),
        "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body,
        std::chrono::minutes(5));
    ASSERT_TRUE(raw);
    const auto reply = tov::CommandReply::deserialize(raw->substr(raw->find("\r\n\r\n") + 4));
    ASSERT_TRUE(reply && reply->flow_run) << *raw;
    EXPECT_EQ(reply->flow_run->state, "succeeded") << reply->flow_run->error.value_or("");
    const auto after = resident_kib(host_->pid());
    const long growth_mib = (after.second - before.first) / 1024;
    std::printf("host resident before %ld KiB, peak after %ld KiB: growth %ld MiB\n", before.first,
                after.second, growth_mib);
    EXPECT_LT(growth_mib, test_support::memory_limit_mib(192));
}

// A link planted at host.log is not written through.
TEST(HostileHostLog, TheLogIsNotAppendedThroughAPlantedLink) {
    const test_support::HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    fs::create_directories(bundle.data_dir());
    fs::permissions(bundle.data_dir(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path target = bundle.root() / "elsewhere.txt";
    test_support::write_text(target, "mine\n");
    fs::create_symlink(target, bundle.data_dir() / "host.log");
    auto host = test_support::HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(host->wait_serving()) << host->err();
    EXPECT_EQ(test_support::read_text(target), "mine\n");
    EXPECT_FALSE(fs::is_symlink(bundle.data_dir() / "host.log"));
    EXPECT_NE(test_support::read_text(bundle.data_dir() / "host.log").find(" host started pid="),
              std::string::npos);
}

json session_update(json body) {
    return {{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params", {{"sessionId", "agent-1"}, {"update", std::move(body)}}}};
}

// A session whose agent takes a prompt, answers and stays for the next one.
class AgentTokenRun : public HostileClients {
  protected:
    AgentTokenRun() : HostileClients(BRELK_FAKE_AGENT) {
        test_support::seed_default_provider(bundle_);
        const json echo =
            session_update({{"sessionUpdate", "user_message"},
                            {"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}});
        const json idle = session_update(
            {{"sessionUpdate", "state_update"}, {"state", "idle"}, {"stopReason", "end_turn"}});
        const json turn = {{"before", json::array({echo})},
                           {"result", json::object()},
                           {"after", json::array({idle})}};
        host_environment_ = fake_agent::environment(
            tmp_ / "agent.json", {{"log", (tmp_ / "agent.jsonl").string()},
                                  {"methods",
                                   {{"session/new", {{"result", {{"sessionId", "agent-1"}}}}},
                                    {"session/close", {{"result", json::object()}}},
                                    {"session/archive", {{"result", json::object()}}},
                                    {"session/delete", {{"result", json::object()}}},
                                    {"session/prompt", json::array({turn})}}}});
    }

    // The token the session's agent was started with.
    std::string agent_token() const {
        test_support::wait_for_change(
            tmp_.path(), [&] { return !fake_agent::read_log(tmp_ / "agent.jsonl").lines.empty(); },
            std::chrono::seconds(60));
        return fake_agent::read_log(tmp_ / "agent.jsonl")
            .start["env"]
            .value("BRELK_TOV_AGENT_TOKEN", "");
    }

    // The token the agent of `session` was started with, once it has started.
    std::string token_of(const std::string& session) const {
        std::string token;
        test_support::wait_for_change(
            tmp_.path(),
            [&] {
                const std::string log = test_support::read_text(tmp_ / "agent.jsonl");
                for (std::size_t from = 0, nl; (nl = log.find('\n', from)) != std::string::npos;
                     from = nl + 1) {
                    const auto record = json::parse(log.substr(from, nl - from), nullptr, false);
                    if (record.is_object() && record.contains("env") &&
                        record["env"].value("BRELK_TOV_SESSION", "") == session) {
                        token = record["env"].value("BRELK_TOV_AGENT_TOKEN", "");
                    }
                }
                return !token.empty();
            },
            std::chrono::seconds(60));
        return token;
    }

    // A new session whose agent has started; its id.
    std::string started_session(const std::string& title) const {
        const auto created = command("new", {{"title", title}});
        EXPECT_TRUE(created.id) << created.error.value_or("");
        if (!created.id) return {};
        const auto sent =
            command("send", {{"session", *created.id}, {"key", "k-" + title}, {"text", "hello"}});
        EXPECT_FALSE(sent.error) << sent.error.value_or("");
        return *created.id;
    }

    // Connections that send an agent's full head and then the first byte of a body
    // of 1000; they are admitted one after the other.
    std::vector<int> slow_bodies(const std::string& token, int count) const {
        std::vector<int> slow;
        for (int i = 0; i < count; ++i) {
            const int fd = hostile_clients_run_connect_to(host_->socket());
            EXPECT_GE(fd, 0);
            if (fd < 0) break;
            send_text(fd, "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                              token + "\r\nContent-Length: 1000\r\n\r\n{");
            slow.push_back(fd);
        }
        return slow;
    }

    // True when a complete agent request on a new connection is closed without a
    // byte: every permit it could take is held.
    bool agent_refused(const std::string& token) const {
        const int fd = hostile_clients_run_connect_to(host_->socket());
        send_text(fd, "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                          token + "\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}");
        const bool refused = read_all(fd).empty();
        ::close(fd);
        return refused;
    }

    // One agent command: the status and the body.
    std::pair<int, std::string> agent_command(const std::string& token, json body) const {
        return request(token, "POST", "/command", body.dump());
    }

    // `action` ("archive", "delete") on `session` once its turn is over: the turn of the
    // message sent at its start may still run, and a session in a turn is refused, so
    // the verb is sent again until it is taken or a minute has passed; the last reply.
    tov::CommandReply between_turns(const std::string& action, const std::string& session) const {
        tov::CommandReply reply;
        test_support::wait_for_change(
            tmp_.path(),
            [&] {
                reply = command(action, {{"session", session}});
                return !reply.error;
            },
            std::chrono::seconds(60));
        return reply;
    }
};

// 128 agent-token requests whose bodies trickle hold every shared permit: the
// desktop is served at once, the bodies are cut when they fall behind, and the
// next agent request is served then.
TEST_F(AgentTokenRun, SlowBodiesLockNobodyOut) {
    const auto created = command("new", {{"title", "Worker"}});
    ASSERT_TRUE(created.id) << created.error.value_or("");
    ASSERT_FALSE(
        command("send", {{"session", *created.id}, {"key", "k1"}, {"text", "hello"}}).error);
    const std::string token = agent_token();
    ASSERT_FALSE(token.empty());

    std::vector<int> slow;
    for (int i = 0; i < 128; ++i) {
        const int fd = hostile_clients_run_connect_to(host_->socket());
        ASSERT_GE(fd, 0);
        send_text(fd, "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                          token + "\r\nContent-Length: 1000\r\n\r\n{");
        slow.push_back(fd);
    }
    // Connections are admitted in turn: the slow ones hold the shared permits now.
    const int refused = hostile_clients_run_connect_to(host_->socket());
    send_text(refused, "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                           token + "\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(read_all(refused), "");
    ::close(refused);

    const auto listed = command("terminal-list");
    EXPECT_FALSE(listed.error);
    EXPECT_TRUE(listed.terminals);

    const json read = {{"project", project_.string()}, {"action", "board-read"}};
    EXPECT_TRUE(test_support::wait_for_change(
        tmp_.path(), [&] { return request(token, "POST", "/command", read.dump()).first == 200; },
        std::chrono::seconds(30)));
    for (const int fd : slow) ::close(fd);
}

// One agent's token reaches its own project as its own session, and nothing once
// its session has gone.
TEST_F(AgentTokenRun, AnAgentTokenActsOnlyForItsSession) {
    const auto created = command("new", {{"title", "Worker"}});
    ASSERT_TRUE(created.id) << created.error.value_or("");
    const std::string session = *created.id;
    const auto sent = command("send", {{"session", session}, {"key", "k1"}, {"text", "hello"}});
    ASSERT_FALSE(sent.error) << *sent.error;
    const std::string token = agent_token();
    ASSERT_FALSE(token.empty());
    EXPECT_NE(token, token_);

    const fs::path elsewhere = tmp_.path() / "Elsewhere";
    fs::create_directories(elsewhere);
    const json foreign = {{"project", elsewhere.string()},
                          {"action", "board-write"},
                          {"boardWrite", {{"kind", "fact"}, {"summary", "planted"}}}};
    EXPECT_EQ(request(token, "POST", "/command", foreign.dump()).first, 403);

    const json as_user = {
        {"project", project_.string()},
        {"action", "board-write"},
        {"session", "user"},
        {"boardWrite",
         {{"kind", "fact"}, {"summary", "hello"}, {"sessionId", "user"}, {"authorTitle", "User"}}}};
    const auto [status, body] = request(token, "POST", "/command", as_user.dump());
    ASSERT_EQ(status, 200);
    const auto written = tov::CommandReply::deserialize(body);
    ASSERT_TRUE(written && written->board_entry) << body;
    EXPECT_EQ(written->board_entry->session_id, session);
    EXPECT_NE(written->board_entry->author_title, "User");

    const json post = {{"project", project_.string()},
                       {"action", "msg-post"},
                       {"text", "hi"},
                       {"peerMessage", {{"body", "hi"}, {"fromSessionId", "user"}}}};
    const auto [post_status, post_body] = request(token, "POST", "/command", post.dump());
    ASSERT_EQ(post_status, 200);
    const auto posted = tov::CommandReply::deserialize(post_body);
    ASSERT_TRUE(posted && posted->peer_message) << post_body;
    EXPECT_EQ(posted->peer_message->from_session_id, session);

    const auto deleted = between_turns("delete", session);
    EXPECT_FALSE(deleted.error) << deleted.error.value_or("");
    const json read = {{"project", project_.string()}, {"action", "board-read"}};
    EXPECT_TRUE(test_support::wait_for_change(
        tmp_.path(), [&] { return request(token, "POST", "/command", read.dump()).first == 401; },
        std::chrono::seconds(60)));
}

// 128 agent connections whose bodies come a byte every two seconds hold every shared
// permit: the desktop's next connections are served all the same, a command and
// then the stop, and the host ends.
TEST_F(AgentTokenRun, TheDesktopCommandsAndStopsWhileSlowBodiesHoldEveryPermit) {
    const std::string token = token_of(started_session("Worker"));
    ASSERT_FALSE(token.empty());
    std::vector<int> slow = slow_bodies(token, 128);
    auto trickle = std::make_optional<Trickle>(slow, std::chrono::seconds(2));

    const auto listed = command("terminal-list");
    EXPECT_FALSE(listed.error);
    EXPECT_TRUE(listed.terminals);
    EXPECT_TRUE(agent_refused(token));  // the slow bodies held their permits all along

    EXPECT_EQ(request(token_, "POST", "/stop", "{}").first, 202);
    EXPECT_EQ(host_->wait_exit(std::chrono::seconds(20)), 0);
    trickle.reset();
    for (const int fd : slow) ::close(fd);
}

// An agent's token opens nothing of another project, also of one whose folder
// differs from its own in letter case only: a command naming that project is
// refused, whatever its verb; through its own project the token neither finds nor
// retracts that project's board entries and messages. What that project holds stays
// as it was. The token appears nowhere in the host's log.
TEST_F(AgentTokenRun, AnAgentTokenReachesNoOtherProject) {
    const std::string token = token_of(started_session("Worker"));
    ASSERT_FALSE(token.empty());
    const std::string own = project_.string();
    for (const fs::path& other : {tmp_.path() / "Other", tmp_.path() / "PROJ"}) {
        SCOPED_TRACE(other.string());
        fs::create_directories(other);
        const auto theirs =
            command("board-write", {{"project", other.string()},
                                    {"boardWrite", {{"kind", "fact"}, {"summary", "theirs"}}}});
        ASSERT_TRUE(theirs.board_entry) << theirs.error.value_or("");
        const std::int64_t entry = theirs.board_entry->id;
        ASSERT_TRUE(command("msg-post", {{"project", other.string()}, {"text", "their note"}})
                        .peer_message);
        const auto their_session =
            command("new", {{"project", other.string()}, {"title", "Theirs"}});
        ASSERT_TRUE(their_session.id) << their_session.error.value_or("");

        const json cases[] = {
            {{"action", "board-read"}},
            {{"action", "board-grep"}, {"text", "theirs"}},
            {{"action", "board-unfold"}, {"entryId", entry}},
            {{"action", "board-retract"}, {"entryId", entry}},
            {{"action", "board-write"}, {"boardWrite", {{"kind", "fact"}, {"summary", "planted"}}}},
            {{"action", "msg-read"}},
            {{"action", "msg-peers"}},
            {{"action", "msg-post"}, {"text", "planted"}},
            {{"action", "msg-send"}, {"key", *their_session.id}, {"text", "planted"}},
            {{"action", "terminal-list"}},
            {{"action", "git-commit-draft-set"},
             {"gitCommitDraft", {{"worktreePath", other.string()}, {"title", "t"}}}},
        };
        for (json body : cases) {
            body["project"] = other.string();
            const auto [status, reply] = agent_command(token, body);
            EXPECT_EQ(status, 403) << body.dump();
            EXPECT_EQ(reply, "") << body.dump();
        }

        // Through its own project the token finds nothing of theirs either.
        const auto own_reply = [&](json body) {
            body["project"] = own;
            const auto [status, reply] = agent_command(token, body);
            EXPECT_EQ(status, 200) << body.dump();
            const auto read = tov::CommandReply::deserialize(reply);
            EXPECT_TRUE(read) << reply;
            return read ? *read : tov::CommandReply{};
        };
        const auto board = own_reply({{"action", "board-grep"}, {"text", "theirs"}});
        EXPECT_TRUE(board.board_entries && board.board_entries->empty());
        EXPECT_TRUE(own_reply({{"action", "board-unfold"}, {"entryId", entry}}).error);
        EXPECT_TRUE(own_reply({{"action", "board-retract"}, {"entryId", entry}}).error);
        const auto messages = own_reply({{"action", "msg-read"}});
        ASSERT_TRUE(messages.peer_messages);
        for (const auto& message : *messages.peer_messages) EXPECT_NE(message.body, "their note");
        const auto peers = own_reply({{"action", "msg-peers"}});
        ASSERT_TRUE(peers.peers);
        for (const auto& peer : *peers.peers) EXPECT_NE(peer.id, *their_session.id);
        EXPECT_TRUE(
            own_reply({{"action", "msg-send"}, {"key", *their_session.id}, {"text", "planted"}})
                .error);

        const auto board_there = command("board-read", {{"project", other.string()}});
        ASSERT_TRUE(board_there.board_entries);
        ASSERT_EQ(board_there.board_entries->size(), 1u);
        EXPECT_EQ(board_there.board_entries->front().summary, "theirs");
        EXPECT_FALSE(board_there.board_entries->front().retracted);
        const auto messages_there = command("msg-read", {{"project", other.string()}});
        ASSERT_TRUE(messages_there.peer_messages);
        ASSERT_EQ(messages_there.peer_messages->size(), 1u);
        EXPECT_EQ(messages_there.peer_messages->front().body, "their note");
    }
    EXPECT_EQ(test_support::read_text(bundle_.data_dir() / "host.log").find(token),
              std::string::npos);
}

// An agent's token speaks for its own session only: what it writes or posts in the
// name of another session of the project, or of the user, is its own session's, and
// it reads the messages of its own session, not another's.
TEST_F(AgentTokenRun, AnAgentTokenSpeaksOnlyForItsOwnSession) {
    const std::string session = started_session("Worker");
    const std::string token = token_of(session);
    ASSERT_FALSE(token.empty());
    const auto other = command("new", {{"title", "Bystander"}});
    ASSERT_TRUE(other.id) << other.error.value_or("");
    ASSERT_FALSE(
        command("msg-send",
                {{"peerMessage", {{"body", "for the bystander"}, {"toSessionId", *other.id}}}})
            .error);

    const std::string project = project_.string();
    for (const std::string& as : {*other.id, std::string("user"), std::string("USER")}) {
        const auto [status, body] = agent_command(token, {{"project", project},
                                                          {"action", "board-write"},
                                                          {"session", as},
                                                          {"boardWrite",
                                                           {{"kind", "fact"},
                                                            {"summary", "from " + as},
                                                            {"sessionId", as},
                                                            {"authorTitle", "Bystander"}}}});
        ASSERT_EQ(status, 200) << body;
        const auto written = tov::CommandReply::deserialize(body);
        ASSERT_TRUE(written && written->board_entry) << body;
        EXPECT_EQ(written->board_entry->session_id, session) << as;
        EXPECT_EQ(written->board_entry->author_title, "Worker") << as;

        for (const char* verb : {"msg-post", "msg-send"}) {
            const auto [sent_status, sent_body] =
                agent_command(token, {{"project", project},
                                      {"action", verb},
                                      {"session", as},
                                      {"peerMessage",
                                       {{"body", "hi"},
                                        {"fromSessionId", as},
                                        {"fromTitle", "User"},
                                        {"toSessionId", *other.id}}}});
            ASSERT_EQ(sent_status, 200) << sent_body;
            const auto sent = tov::CommandReply::deserialize(sent_body);
            ASSERT_TRUE(sent && sent->peer_message) << sent_body;
            EXPECT_EQ(sent->peer_message->from_session_id, session) << verb << " " << as;
            EXPECT_EQ(sent->peer_message->from_title, "Worker") << verb << " " << as;
        }
    }

    const auto [read_status, read_body] = agent_command(
        token, {{"project", project},
                {"action", "msg-read"},
                {"session", *other.id},
                {"peerMessageQuery", {{"sessionId", *other.id}, {"directOnly", true}}}});
    ASSERT_EQ(read_status, 200) << read_body;
    const auto read = tov::CommandReply::deserialize(read_body);
    ASSERT_TRUE(read && read->peer_messages) << read_body;
    for (const auto& message : *read->peer_messages) {
        EXPECT_NE(message.body, "for the bystander");
        EXPECT_EQ(message.from_session_id, session);
    }
}

// A token ends with its session: archiving the session ends its token while another
// session's goes on, and a restart of the host ends every token.
TEST_F(AgentTokenRun, AnAgentTokenDiesWithItsSession) {
    const std::string first = started_session("First");
    const std::string first_token = token_of(first);
    const std::string second = started_session("Second");
    const std::string second_token = token_of(second);
    ASSERT_FALSE(first_token.empty());
    ASSERT_FALSE(second_token.empty());
    ASSERT_NE(first_token, second_token);
    const json read = {{"project", project_.string()}, {"action", "board-read"}};
    ASSERT_EQ(agent_command(first_token, read).first, 200);

    const auto archived = between_turns("archive", first);
    ASSERT_FALSE(archived.error) << archived.error.value_or("");
    EXPECT_TRUE(test_support::wait_for_change(
        tmp_.path(), [&] { return agent_command(first_token, read).first == 401; },
        std::chrono::seconds(60)));
    EXPECT_EQ(agent_command(second_token, read).first, 200);

    host_->signal(SIGTERM);
    ASSERT_EQ(host_->wait_exit(std::chrono::seconds(20)), 0);
    host_ = test_support::HostRun::start(bundle_, bundle_.endpoint_args(), host_environment_);
    const auto info = host_->wait_serving();
    ASSERT_TRUE(info) << host_->err();
    token_ = (*info)["token"].get<std::string>();
    EXPECT_EQ(agent_command(second_token, read).first, 401);
    EXPECT_EQ(agent_command(first_token, read).first, 401);
    EXPECT_EQ(agent_command(token_, read).first, 200);
}

}  // namespace
}  // namespace brelk::host
