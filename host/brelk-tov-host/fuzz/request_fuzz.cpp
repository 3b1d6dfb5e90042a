// libFuzzer entry for the local API's reading of request heads and bodies: the bytes
// arrive on a real socket pair, one connection serves them through the head checks
// and the routes, and whatever it answers is drained. Nothing may crash or hang.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "brelk/tov_host/ipc/ipc.hpp"
#include "brelk/tov_host/ipc/ipc_http.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"

namespace {

namespace asio = boost::asio;
using namespace brelk;

// Requests in the corpus carry this token to get past the checks.
constexpr const char* kToken = "fuzz";

struct Fixture {
    Fixture() {
        auto ctx = std::make_shared<host::ipc::HostContext>();
        ctx->hub = host::sessions::start(host::links::HubServices{});
        ctx->token = kToken;
        ctx->agent_tokens = agent_tokens;
        ctx->blocking = &blocking;
        ctx->handler = std::make_shared<host::ipc::HostRouter>();
        context = ctx;
    }
    common::BlockingPool blocking{1};
    std::shared_ptr<brelk::sessions::AgentTokens> agent_tokens =
        std::make_shared<brelk::sessions::AgentTokens>([] { return std::string("agent"); });
    std::shared_ptr<const brelk::sessions::AgentToken> agent = agent_tokens->issue({"/p", "s"});
    std::shared_ptr<host::ipc::HostContext> context;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int buffer = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const std::size_t sent = std::min<std::size_t>(size, 256 * 1024);
    if (sent > 0) static_cast<void>(::send(fds[0], data, sent, MSG_NOSIGNAL | MSG_DONTWAIT));
    ::shutdown(fds[0], SHUT_WR);

    asio::io_context io;
    host::ipc::Socket socket(io, asio::local::stream_protocol(), fds[1]);
    common::Gate gate(1);
    auto permit = gate.try_acquire();
    auto counter = std::make_shared<host::ipc::ConnectionCounter>();
    counter->raise();
    host::ipc::ServerLimits limits;
    limits.head_time = std::chrono::milliseconds(100);
    asio::co_spawn(io,
                   host::ipc::serve_connection(std::move(socket), std::move(*permit),
                                               fixture.context, counter, limits),
                   asio::detached);
    // Replies are drained as they come, so a long answer never stalls the connection.
    char drain[65536];
    while (io.run_for(std::chrono::milliseconds(5)) > 0 || counter->count() > 0) {
        while (::recv(fds[0], drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        if (io.stopped()) break;
    }
    ::close(fds[0]);
    return 0;
}
