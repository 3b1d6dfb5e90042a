/*
 * Runs a built host program from a bundle folder of its own and talks to it over its Unix socket.
 * HostBundle lays the programs out, HostRun::start() spawns the host with the bundle's home, and
 * wait_serving() watches the data folder until the host's record names that process as started;
 * socket() and http() take the address from the same record. wait_exit() drains the output pipes
 * and then collects the exit code. The bundle's destructor ends processes still running from its
 * folder, so a bundle must outlive its runs.
 */
#include "brelk/test_support/host_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brelk::test_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Never negative: poll() takes a negative timeout as no limit at all, so a deadline that has
// passed must give 0.
int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Puts a built program into the bundle: a hard link where the file system allows one, else
// a copy. Sanitized builds of the programs are hundreds of MiB and tests start many
// bundles at once, so copies would fill the temporary folder's disk.
void place_program(const fs::path& program, const fs::path& target) {
    // With an error code a refused link, such as one across file systems, does not throw and the
    // copy is tried; a copy that fails does throw.
    std::error_code linked;
    fs::create_hard_link(program, target, linked);
    if (linked) fs::copy_file(program, target);
}

// Waits up to `limit` for the process behind the pid file descriptor to end (a zombie counts).
bool ended_within(int pidfd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left_ms(deadline));
        if (ready > 0) return true;
        // 0 means that time is up. A signal that interrupts poll() only starts the wait again,
        // with what is left of the limit.
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The program a process runs ("" when it has gone or cannot be read).
fs::path program_of(pid_t pid) {
    std::error_code error;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
}

// The added slash keeps out a neighbour with a longer name: "/t/bundle2/x" is not inside
// "/t/bundle". Only text is compared, so the folder must be given as a real path, as the links in
// /proc are.
bool inside(const fs::path& path, const fs::path& folder) {
    const std::string text = path.string();
    const std::string prefix = folder.string() + "/";
    return text.starts_with(prefix);
}

// Ends a process running from `folder`: asked first with SIGTERM when `ask_first`, then killed
// with its group when it has not gone within 5 s; waited for in either case. A pid that no longer
// names a process running from `folder` is left alone.
void end_process(pid_t pid, const fs::path& folder, bool ask_first) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;
    // Checked once the descriptor is held: from here on the pid cannot name another process.
    if (inside(program_of(pid), folder)) {
        const bool asked = ask_first && ::kill(pid, SIGTERM) == 0;
        // Where no SIGTERM was sent there is nothing to wait for, and the kill follows at once.
        // The group kill finds nothing when the process leads no group, so the process is also
        // signalled through its descriptor.
        if (!asked || !ended_within(pidfd, std::chrono::seconds(5))) {
            ::kill(-pid, SIGKILL);
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            ended_within(pidfd, std::chrono::seconds(10));
        }
    }
    ::close(pidfd);
}

}  // namespace

// This body runs before the members are destroyed, so root_ can still be used to tell the bundle's
// processes by their program's path.
HostBundle::~HostBundle() {
    // The hosts that serve the data folder, asked first: a host that stops ends its agents.
    for (const char* name : {"host.json", "starting.json"}) {
        const auto record = read_host_json(data_dir() / name);
        if (!record || !record->is_object() || !record->contains("pid")) continue;
        const auto& pid = (*record)["pid"];
        // To kill(), 0 and negative numbers name process groups, so only a positive pid is passed
        // on.
        if (pid.is_number_integer() && pid.get<long long>() > 0)
            end_process(static_cast<pid_t>(pid.get<long long>()), root_, true);
    }
    // Then whatever still runs a program from the bundle (an agent whose host was killed).
    std::error_code error;
    // An error ends the scan instead of throwing, since an exception that leaves a destructor
    // would end the whole test program.
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid != ::getpid() && inside(program_of(pid), root_)) end_process(pid, root_, false);
    }
}

HostBundle::HostBundle(const fs::path& host_program, std::string_view agent)
    : tmp_("tov-host"), root_(tmp_.path() / "bundle") {
    fs::create_directories(root_ / "host");
    fs::create_directories(root_ / "agent");
    make_home(home());
    // The parameter hides the method of the same name; this-> picks the path inside the bundle.
    place_program(host_program, this->host_program());
    // The module that holds the host lies beside its program (a build without one is
    // a single program).
    const fs::path module = host_program.parent_path() / "brelk-tov-host-run.so";
    if (fs::exists(module)) place_program(module, root_ / "host" / module.filename());
    // Text that begins with "#!" is the agent's script itself, any other text is the path of a
    // built program, and an empty one leaves the bundle without an agent.
    if (agent.starts_with("#!")) {
        write_text(agent_program(), agent);
        // A file from write_text() has no execute right, which a script needs to be started.
        fs::permissions(agent_program(), fs::perms::owner_all);
    } else if (!agent.empty()) {
        place_program(fs::path(std::string(agent)), agent_program());
    }
}

void seed_default_provider(const HostBundle& bundle) {
    fs::create_directories(bundle.data_dir());
    fs::permissions(bundle.data_dir(), fs::perms::owner_all, fs::perm_options::replace);
    // The default repeats the "c1" and "gpt" of the single connection above it, so these have to
    // change together.
    std::ofstream(bundle.data_dir() / "providers.json")
        << R"({"revision":1,"connections":[{"id":"c1","access":{"preset":"openai","name":"o"},"models":[{"id":"gpt","marked":true}]}],)"
           R"("default":{"provider":"openai","model":"gpt","connection":"c1"}})";
}

// A missing file and text that is not whole JSON both give nullopt, so a caller that polls can
// take a half-written record as not there yet.
std::optional<nlohmann::ordered_json> read_host_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto value = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Asks done() at least once, even with a limit of 0, and again after each event or pause.
bool wait_for_change(const fs::path& dir, const std::function<bool()>& done,
                     std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    bool watching = false;
    bool result = false;
    for (;;) {
        // The watch is set before done() is asked, so a change right after the check wakes the
        // poll below. While the folder does not exist the call fails and is tried again each
        // round.
        if (!watching && fd >= 0) {
            watching =
                ::inotify_add_watch(fd, dir.c_str(),
                                    IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE) >= 0;
        }
        if (done()) {
            result = true;
            break;
        }
        const int left = left_ms(deadline);
        if (left == 0) break;
        // A round lasts at most 50 ms, so the check is repeated even without a watch; with no
        // descriptor, poll() just sleeps.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, fd >= 0 ? 1 : 0, std::min(left, 50));
        // Events left in the queue would make the next poll() return at once. Their content does
        // not matter, because done() looks for itself.
        std::array<char, 4096> drain{};
        while (fd >= 0 && ::read(fd, drain.data(), drain.size()) > 0) {
        }
    }
    if (fd >= 0) ::close(fd);
    return result;
}

// Reads until the peer closes the connection or the limit passes, and returns what has come by
// then. An empty string thus means a connection without a reply, nullopt that there was no
// connection.
std::optional<std::string> unix_exchange(const fs::path& socket_path, std::string_view request,
                                         std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // The path needs room for its ending zero, which the zeroed structure supplies: of the 108
    // bytes on Linux, 107 can be used.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return std::nullopt;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string_view rest = request;
    while (!rest.empty()) {
        // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE that
        // ends the test; a reply it sent before can still be read.
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const auto deadline = Clock::now() + limit;
    std::string reply;
    std::array<char, 4096> block{};
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) break;
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n <= 0) break;
        reply.append(block.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

HostRun::HostRun(const HostBundle& bundle, platform::Process process)
    : bundle_(bundle), process_(std::move(process)) {
    out_pipe_ = process_.take_stdout();
    err_pipe_ = process_.take_stderr();
}

std::unique_ptr<HostRun> HostRun::start(const HostBundle& bundle, std::vector<std::string> args,
                                        const std::vector<std::string>& environment) {
    platform::SpawnOptions options;
    options.program = bundle.host_program().string();
    options.arguments = std::move(args);
    options.environment = with_home(platform::current_environment(), bundle.home());
    for (const std::string& entry : environment) {
        // The "=" stays in the compared name, so "A=1" replaces "A=0" but leaves "AB=2" alone.
        const std::string name = entry.substr(0, entry.find('=')) + "=";
        std::erase_if(options.environment,
                      [&](const std::string& given) { return given.starts_with(name); });
        options.environment.push_back(entry);
    }
    options.in = platform::Stdio::null();
    auto process = platform::Process::spawn(options);
    if (!process) throw std::runtime_error("cannot start the host: " + process.error().message());
    return std::make_unique<HostRun>(bundle, std::move(*process));
}

// Both waits get the whole limit, so this can take up to twice as long. Comparing the pid keeps a
// record left by another host from counting.
std::optional<nlohmann::ordered_json> HostRun::wait_serving(std::chrono::milliseconds limit) const {
    std::optional<nlohmann::ordered_json> seen;
    const auto serving = [&] {
        seen = read_host_json(bundle_.host_json());
        return seen && (*seen)["pid"] == process_.id() && (*seen)["starting"] == false;
    };
    // The data folder may not exist yet: wait for it in the bundle first.
    if (!wait_for_change(
            bundle_.root(), [&] { return fs::exists(bundle_.data_dir()); }, limit)) {
        return std::nullopt;
    }
    if (!wait_for_change(bundle_.data_dir(), serving, limit)) return std::nullopt;
    return seen;
}

// Empty when there is no record yet or when the address has no slash and so is no socket path.
fs::path HostRun::socket() const {
    const auto info = read_host_json(bundle_.host_json());
    if (!info) return {};
    const std::string address = (*info)["address"].get<std::string>();
    return address.find('/') != std::string::npos ? fs::path(address) : fs::path();
}

std::optional<std::string> HostRun::http(std::string_view request) const {
    return unix_exchange(socket(), request);
}

void HostRun::signal(int sig) const { ::kill(process_.id(), sig); }

// The pipes are read to their end before the exit code is asked for, as a host blocked on a full
// pipe would never exit. When the limit passes, the text so far stays in out_ and err_, and a
// later call goes on from there.
std::optional<int> HostRun::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::array<char, 4096> block{};
    while (out_pipe_ || err_pipe_) {
        std::array<pollfd, 2> polls{};
        nfds_t count = 0;
        if (out_pipe_) polls[count++] = {out_pipe_.get(), POLLIN, 0};
        if (err_pipe_) polls[count++] = {err_pipe_.get(), POLLIN, 0};
        const int left = left_ms(deadline);
        if (left == 0 || ::poll(polls.data(), count, left) <= 0) return std::nullopt;
        for (nfds_t i = 0; i < count; ++i) {
            // Any event counts, not POLLIN alone: a closed writer can show as a hang-up only, and
            // the read then gives 0, which drops the pipe.
            if (polls[i].revents == 0) continue;
            // Told apart by descriptor, not by index: once standard output has closed, standard
            // error sits in slot 0.
            platform::PipeEnd& end = polls[i].fd == out_pipe_.get() ? out_pipe_ : err_pipe_;
            const ssize_t n = ::read(end.get(), block.data(), block.size());
            if (n <= 0) {
                end.reset();
            } else {
                (&end == &out_pipe_ ? out_ : err_)
                    .append(block.data(), static_cast<std::size_t>(n));
            }
        }
    }
    auto code = process_.wait_for(std::chrono::milliseconds(left_ms(deadline)));
    if (!code || !*code) return std::nullopt;
    return **code;
}

}  // namespace brelk::test_support
