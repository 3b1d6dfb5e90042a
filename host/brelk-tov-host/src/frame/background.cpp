#include "frame/background.hpp"

#include <poll.h>
#include <signal.h>

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"

namespace brelk::host::frame {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> wait_signal(asio::signal_set& signals) {
    boost::system::error_code ignored;
    co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The probe's child run to its end: standard output and the exit code, or nothing
// when it could not start, ran past the deadline or was woken by the stop.
std::optional<std::pair<int, std::string>> run_probe(const platform::SpawnOptions& options,
                                                     std::chrono::milliseconds limit,
                                                     const platform::WakeFd& wake) {
    auto process = platform::Process::spawn(options);
    if (!process) return std::nullopt;
    platform::PipeEnd out = process->take_stdout();
    platform::PipeEnd err = process->take_stderr();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
            .count();
    };
    std::string output;
    std::array<char, 4096> block{};
    while (out || err) {
        const auto left = left_ms();
        if (left <= 0) return std::nullopt;
        std::array<pollfd, 3> polls{};
        nfds_t count = 0;
        polls[count++] = {wake.fd(), POLLIN, 0};
        if (out) polls[count++] = {out.get(), POLLIN, 0};
        if (err) polls[count++] = {err.get(), POLLIN, 0};
        if (::poll(polls.data(), count, static_cast<int>(std::min<long long>(left, 1 << 30))) < 0 &&
            errno != EINTR) {
            return std::nullopt;
        }
        if (wake.signalled()) return std::nullopt;
        for (nfds_t i = 1; i < count; ++i) {
            if (polls[i].revents == 0) continue;
            platform::PipeEnd& end = polls[i].fd == out.get() ? out : err;
            auto n = end.read_some(block);
            if (!n || *n == 0) {
                end.reset();
            } else if (&end == &out) {
                output.append(block.data(), *n);
            }
        }
    }
    while (true) {
        const auto left = left_ms();
        if (left <= 0 || wake.signalled()) return std::nullopt;
        auto code = process->wait_for(std::chrono::milliseconds(std::min<long long>(left, 50)));
        if (!code) return std::nullopt;
        if (*code) return std::pair(**code, std::move(output));
    }
}

}  // namespace

asio::awaitable<void> wait_ctrl_c(std::shared_ptr<base::HubHooks> hub, base::HostStopSignal stop) {
    asio::signal_set signals(co_await asio::this_coro::executor);
    boost::system::error_code error;
    signals.add(SIGINT, error);
    if (!error) signals.add(SIGTERM, error);
    if (!error) {
        const auto which = co_await common::first_of(wait_signal(signals), stop.wait());
        if (which == 1) co_return;
    }
    hub->request_stop(false);
    stop.fire();
}

asio::awaitable<void> maintenance_loop(std::shared_ptr<base::HubHooks> hub,
                                       base::HostStopSignal stop, common::BlockingPool& blocking,
                                       std::chrono::steady_clock::duration period) {
    auto due = std::chrono::steady_clock::now();
    while (!stop.fired()) {
        const auto now = std::chrono::steady_clock::now();
        if (due > now) {
            if (!co_await common::sleep_for(due - now, stop.token())) co_return;
        }
        co_await common::run_blocking(blocking, [&hub] {
            try {
                hub->retention_sweep(std::chrono::system_clock::now());
            } catch (...) {
                // The sweep's failures are its own; the loop goes on.
            }
        });
        // Periods that passed meanwhile (a long sweep, a sleeping machine) are skipped.
        const auto after = std::chrono::steady_clock::now();
        due += period;
        if (due <= after) due += ((after - due) / period + 1) * period;
    }
}

asio::awaitable<void> probe_agent_version(brelk::sessions::AgentLaunch launch,
                                          std::shared_ptr<base::HubHooks> hub,
                                          base::HostStopSignal stop, common::BlockingPool& blocking,
                                          std::chrono::milliseconds limit) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(launch.program, ec) || stop.fired()) co_return;
    // One rule for every agent child: the environment of an agent launch.
    auto command =
        brelk::sessions::acp::build_agent_command(launch, {}, platform::current_environment());
    command.arguments = {"--version"};
    platform::SpawnOptions options = command.spawn_options();
    options.in = platform::Stdio::null();

    auto wake = std::make_shared<platform::WakeFd>();
    const auto on_stop = stop.token().on_cancel([wake] { wake->signal(); });
    // The job captures references only: g++ 12 may destroy a temporary inside a co_await twice.
    std::optional<std::pair<int, std::string>> result;
    const platform::WakeFd& woken = *wake;
    co_await common::run_blocking(blocking, [&] { result = run_probe(options, limit, woken); });
    if (!result || result->first != 0) co_return;
    const std::string version(common::text::trim(common::text::sanitize_utf8(result->second)));
    if (!version.empty()) hub->set_agent_version(version);
}

}  // namespace brelk::host::frame
