// The agent link: reader and error-output tasks, the line writer, requests and shutdown.
#include "brelk/tov_sessions/acp_connection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>

#include "brelk/common/gate.hpp"
#include "brelk/common/json.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::sessions::acp {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;
using ReplySender = common::ReplySender<AcpResult<Json>>;

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kLineBufferKeep = 65536;
constexpr std::size_t kErrorChunk = 1024;
constexpr std::size_t kErrorTailBytes = 4096;
// After the child is gone its error pipe closes at once unless a process outside its
// group still holds it; the tail is read that long at most before the exit is logged.
constexpr Duration kErrorDrain = std::chrono::seconds(1);

std::unexpected<RpcError> local_error(std::string message) {
    return std::unexpected(RpcError::local(std::move(message)));
}

}  // namespace

struct Connection::Client {
    common::Gate writer_gate;
    std::optional<Descriptor> writer;  // only under a permit of writer_gate
    std::atomic<std::uint64_t> next_id{0};
    std::mutex pending_mutex;
    std::map<std::uint64_t, ReplySender> pending;
    bool disconnected = false;         // under pending_mutex
    std::shared_ptr<const void> held;  // under pending_mutex; let go at the close
    common::CancellationToken closed;

    // The sender of a waiting request, removed from the map.
    std::optional<ReplySender> take(std::uint64_t id) {
        std::lock_guard lock(pending_mutex);
        const auto it = pending.find(id);
        if (it == pending.end()) return std::nullopt;
        std::optional<ReplySender> sender(std::move(it->second));
        pending.erase(it);
        return sender;
    }

    void forget(std::uint64_t id) { std::optional<ReplySender> dropped = take(id); }

    void fail_pending() {
        std::map<std::uint64_t, ReplySender> taken;
        std::shared_ptr<const void> released;
        {
            std::lock_guard lock(pending_mutex);
            if (disconnected) return;
            disconnected = true;
            taken.swap(pending);
            released.swap(held);
        }
        for (auto& [id, sender] : taken) sender.send(local_error(kDisconnected));
        closed.cancel();
    }
};

struct Connection::ErrorTail {
    mutable std::mutex mutex;
    std::string text;
    common::CancellationToken done;  // fired when the error-output task has ended

    void append(std::string_view chunk) {
        const std::string piece = common::text::sanitize_utf8(chunk);
        std::lock_guard lock(mutex);
        text += piece;
        if (text.size() <= kErrorTailBytes) return;
        std::size_t cut = text.size() - kErrorTailBytes;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        text.erase(0, cut);
    }

    std::string copy() const {
        std::lock_guard lock(mutex);
        return text;
    }
};

namespace {

// The id of a reply as a pending key: an integer that fits a signed 64-bit value.
std::optional<std::uint64_t> reply_id(const Json& message) {
    const Json* id = common::json::member(message, "id");
    if (id == nullptr) return std::nullopt;
    if (id->is_number_unsigned()) {
        const auto value = id->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value;
    }
    if (id->is_number_integer()) {
        const auto value = id->get<std::int64_t>();
        if (value < 0) return std::nullopt;  // never pending
        return static_cast<std::uint64_t>(value);
    }
    return std::nullopt;
}

AcpResult<Json> reply_value(Json& message) {
    if (Json* error = message.contains("error") ? &message["error"] : nullptr;
        error && error->is_object()) {
        std::string text = tov::tov_text::text("ACPError");
        if (const Json* m = common::json::member(*error, "message"); m && m->is_string())
            text = m->get<std::string>();
        std::int32_t code = -32603;
        if (const Json* c = common::json::member(*error, "code"); c && c->is_number_integer()) {
            if (c->is_number_unsigned()) {
                const auto v = c->get<std::uint64_t>();
                if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    code = static_cast<std::int32_t>(v);
            } else {
                const auto v = c->get<std::int64_t>();
                if (v >= std::numeric_limits<std::int32_t>::min() &&
                    v <= std::numeric_limits<std::int32_t>::max())
                    code = static_cast<std::int32_t>(v);
            }
        }
        return std::unexpected(RpcError{std::move(text), code, true});
    }
    if (message.contains("result")) return std::move(message["result"]);
    return local_error(tov::tov_text::text("MissingACPResult"));
}

// What the reader does with one line: go on, or end the link.
enum class LineOutcome { Next, End };

LineOutcome handle_line(Connection::Client& client, const MessageSink& sink,
                        std::string_view line) {
    if (!common::text::is_valid_utf8(line)) return LineOutcome::End;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return LineOutcome::Next;
    auto parsed = common::json::parse(line);
    if (!parsed) return LineOutcome::End;
    Json& message = *parsed;
    const Json* version = common::json::member(message, "jsonrpc");
    if (version == nullptr || !version->is_string() ||
        version->get_ref<const std::string&>() != "2.0")
        return LineOutcome::End;
    if (message.contains("method")) {
        if (sink) {
            try {
                sink(std::move(message));
            } catch (...) {
                // A failing handler loses its own message only.
            }
        }
        return LineOutcome::Next;
    }
    const auto id = reply_id(message);
    if (!id) return LineOutcome::Next;
    auto sender = client.take(*id);
    if (!sender) return LineOutcome::Next;
    sender->send(reply_value(message));
    return LineOutcome::Next;
}

asio::awaitable<void> read_loop(std::shared_ptr<Connection::Client> client, Descriptor out,
                                MessageSink sink, IdleSink on_idle) {
    try {
        std::array<char, kReadBuffer> buffer{};
        std::size_t start = 0;
        std::size_t end = 0;
        std::string line;
        bool more = true;
        bool delivered = false;  // messages handed over since the last idle call
        const auto idle = [&] {
            if (!delivered || !on_idle) return;
            delivered = false;
            try {
                on_idle();
            } catch (...) {
                // A failing idle handler changes nothing of the link.
            }
        };
        // Reads below either take what is there at once or wait for it.
        out.non_blocking(true);
        while (more) {
            if (line.capacity() > kLineBufferKeep) std::string().swap(line);
            line.clear();
            bool complete = false;
            while (!complete) {
                if (start == end) {
                    // Output the agent wrote meanwhile is taken without a wait: the
                    // link is idle only once nothing more is there to read.
                    boost::system::error_code ec = asio::error::would_block;
                    std::size_t n = 0;
                    if (delivered) n = out.read_some(asio::buffer(buffer), ec);
                    if (ec == asio::error::would_block) {
                        idle();
                        std::tie(ec, n) = co_await out.async_read_some(
                            asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
                    }
                    if (ec || n == 0) {
                        idle();
                        more = false;
                        break;
                    }
                    start = 0;
                    end = n;
                }
                const char* from = buffer.data() + start;
                const void* newline = std::memchr(from, '\n', end - start);
                const std::size_t take =
                    newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1
                            : end - start;
                line.append(from, take);
                start += take;
                complete = newline != nullptr;
            }
            // A last line without its LF still counts.
            if (line.empty()) break;
            if (handle_line(*client, sink, line) == LineOutcome::End) break;
            delivered = true;
        }
    } catch (...) {
        // A read that throws ends the link like a read error.
    }
    client->fail_pending();
}

asio::awaitable<void> read_errors(std::shared_ptr<Connection::ErrorTail> tail, Descriptor err) {
    try {
        std::array<char, kErrorChunk> chunk{};
        for (;;) {
            auto [ec, n] = co_await err.async_read_some(asio::buffer(chunk),
                                                        asio::as_tuple(asio::use_awaitable));
            if (ec || n == 0) break;
            tail->append(std::string_view(chunk.data(), n));
        }
    } catch (...) {
    }
    tail->done.cancel();
}

// Writes every byte through a non-blocking descriptor, waiting for room as needed.
// SIGPIPE stays blocked on the thread during each write: a child that is gone gives
// an error, not the end of the host.
asio::awaitable<Status> write_all(Descriptor& descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = 0;
        int error = 0;
        {
            platform::PipeSignalGuard guard;
            n = ::write(descriptor.native_handle(), bytes.data(), bytes.size());
            error = errno;
        }
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            co_await descriptor.async_wait(Descriptor::wait_write, asio::use_awaitable);
            continue;
        }
        co_return fail(ErrorKind::Io, platform::system_error_text(error));
    }
    co_return Status{};
}

// Waits for the child's end, at most `grace`; then kills its group and waits again.
// The exit code (128 + signal for a signal), or -1 when none could be read.
asio::awaitable<std::int32_t> wait_for_exit(asio::any_io_executor executor,
                                            const platform::Process& child, Duration grace) {
    if (child.exit_fd() >= 0) {
        const int fd = ::fcntl(child.exit_fd(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            Descriptor exited(executor, fd);
            auto waited = co_await common::with_limit(
                exited.async_wait(Descriptor::wait_read, asio::use_awaitable), grace);
            if (!waited) {
                child.kill();
                auto [ec] = co_await exited.async_wait(Descriptor::wait_read,
                                                       asio::as_tuple(asio::use_awaitable));
                static_cast<void>(ec);
            }
        }
    }
    if (auto code = child.try_wait()) co_return *code;
    // Without a pidfd: one bounded blocking wait, then the kill.
    if (auto waited = child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(grace));
        waited && *waited)
        co_return **waited;
    child.kill();
    if (auto code = child.wait()) co_return *code;
    co_return -1;
}

bool fits_clock(Duration timeout) {
    const auto now = std::chrono::steady_clock::now();
    return timeout <= std::chrono::steady_clock::time_point::max() - now;
}

}  // namespace

Connection::Connection(asio::any_io_executor executor, std::shared_ptr<Client> client,
                       std::shared_ptr<ErrorTail> tail, platform::Process child,
                       std::shared_ptr<tov::AgentProcessLog> log, ConnectionTimings timings)
    : executor_(std::move(executor)),
      client_(std::move(client)),
      tail_(std::move(tail)),
      log_(std::move(log)),
      timings_(timings),
      pid_(child.id() > 0 ? static_cast<std::uint32_t>(child.id()) : 0),
      child_(std::move(child)) {}

Connection::~Connection() = default;

AcpResult<std::shared_ptr<Connection>> Connection::start(asio::any_io_executor executor,
                                                         platform::Process child, MessageSink sink,
                                                         std::shared_ptr<tov::AgentProcessLog> log,
                                                         ConnectionTimings timings,
                                                         IdleSink on_idle) {
    const std::uint32_t pid = child.id() > 0 ? static_cast<std::uint32_t>(child.id()) : 0;
    if (log) log->agent_started(pid);
    platform::PipeEnd in = child.take_stdin();
    if (!in) return local_error(kMissingStdin);
    platform::PipeEnd out = child.take_stdout();
    if (!out) return local_error(kMissingStdout);
    platform::PipeEnd err = child.take_stderr();

    platform::set_nonblocking(in.get());
    auto client = std::make_shared<Client>();
    client->writer.emplace(executor, in.release());
    auto tail = std::make_shared<ErrorTail>();
    asio::co_spawn(
        executor,
        read_loop(client, Descriptor(executor, out.release()), std::move(sink), std::move(on_idle)),
        asio::detached);
    if (err) {
        asio::co_spawn(executor, read_errors(tail, Descriptor(executor, err.release())),
                       asio::detached);
    } else {
        tail->done.cancel();
    }
    return std::make_shared<Connection>(std::move(executor), std::move(client), std::move(tail),
                                        std::move(child), std::move(log), timings);
}

std::string Connection::stderr_tail() const { return tail_->copy(); }

bool Connection::is_closed() const { return client_->closed.is_cancelled(); }

common::CancellationToken Connection::closed_signal() const { return client_->closed; }

void Connection::fail_pending() { client_->fail_pending(); }

void Connection::hold_until_closed(std::shared_ptr<const void> resource) {
    std::lock_guard lock(client_->pending_mutex);
    if (!client_->disconnected) client_->held = std::move(resource);
}

std::size_t Connection::pending_count() const {
    std::lock_guard lock(client_->pending_mutex);
    return client_->pending.size();
}

void Connection::log_bound(const tov::AgentBinding& binding) const {
    if (log_) log_->agent_bound(pid_, binding);
}

asio::awaitable<AcpResult<void>> Connection::write_line(Json message) {
    const auto self = shared_from_this();
    std::string line = common::json::dump(message);
    line.push_back('\n');
    auto permit = co_await common::with_limit(client_->writer_gate.acquire(), timings_.write_limit);
    if (!permit) {
        co_return local_error(permit.error().kind == ErrorKind::TimedOut ? kWriteTimedOut
                                                                         : permit.error().message);
    }
    if (!client_->writer) co_return local_error(kStdinClosed);
    auto written =
        co_await common::with_limit(write_all(*client_->writer, line), timings_.write_limit);
    if (!written) {
        // Part of the line may be on the child's input: nothing may follow it.
        client_->writer.reset();
        permit->release();
        abandon_after_failed_write();
        co_return local_error(
            written.error().kind == ErrorKind::TimedOut ? kWriteTimedOut : written.error().message);
    }
    co_return AcpResult<void>{};
}

void Connection::abandon_after_failed_write() {
    client_->fail_pending();
    asio::co_spawn(
        executor_,
        [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->shutdown(); },
        asio::detached);
}

asio::awaitable<AcpResult<SentRequest>> Connection::send_request(std::string method, Json params) {
    const auto self = shared_from_this();
    const std::uint64_t id = client_->next_id.fetch_add(1) + 1;
    auto [sender, receiver] = common::make_reply<AcpResult<Json>>();
    bool registered = false;
    {
        std::lock_guard lock(client_->pending_mutex);
        if (!client_->disconnected) {
            client_->pending.emplace(id, std::move(sender));
            registered = true;
        }
    }
    if (!registered) co_return local_error(kDisconnected);
    Json request = {{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", std::move(method)},
                    {"params", std::move(params)}};
    auto written = co_await write_line(std::move(request));
    if (!written) {
        client_->forget(id);
        co_return std::unexpected(written.error());
    }
    co_return SentRequest{id, std::move(receiver)};
}

asio::awaitable<AcpResult<Json>> Connection::request(std::string method, Json params,
                                                     Duration timeout) {
    const auto self = shared_from_this();
    auto sent = co_await send_request(method, std::move(params));
    if (!sent) co_return std::unexpected(sent.error());
    const std::optional<Duration> limit =
        fits_clock(timeout) ? std::optional<Duration>(std::max(timeout, Duration::zero()))
                            : std::nullopt;
    auto reply = co_await common::with_limit(sent->reply.receive(), limit);
    if (reply) co_return std::move(*reply);
    switch (reply.error().kind) {
        case ErrorKind::TimedOut:
            client_->forget(sent->id);
            co_return local_error("ACP request '" + method + "' timed out");
        case ErrorKind::Closed:
            co_return local_error(kClosedBeforeReply);
        default:
            client_->forget(sent->id);
            co_return local_error(reply.error().message);
    }
}

asio::awaitable<AcpResult<void>> Connection::notify(std::string method, Json params) {
    Json notification = {
        {"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
    co_return co_await write_line(std::move(notification));
}

asio::awaitable<AcpResult<void>> Connection::reply_permission(std::string request_id,
                                                              std::string option_id) {
    Json reply = {
        {"id", std::move(request_id)},
        {"jsonrpc", "2.0"},
        {"result", {{"outcome", {{"optionId", std::move(option_id)}, {"outcome", "selected"}}}}}};
    co_return co_await write_line(std::move(reply));
}

asio::awaitable<void> Connection::shutdown() {
    const auto self = shared_from_this();
    if (shut_down_.exchange(true)) co_return;
    {
        auto permit = co_await client_->writer_gate.acquire();
        if (permit) client_->writer.reset();
    }
    std::optional<platform::Process> child;
    {
        std::lock_guard lock(child_mutex_);
        child.swap(child_);
    }
    std::int32_t exit_code = -1;
    if (child) {
        exit_code = co_await wait_for_exit(executor_, *child, timings_.exit_grace);
        child.reset();  // reaps it; whatever is left of its group is killed
    }
    client_->fail_pending();
    if (log_) {
        static_cast<void>(co_await common::wait_fired(tail_->done, kErrorDrain));
        log_->agent_exited(pid_, exit_code, stderr_tail());
    }
}

}  // namespace brelk::sessions::acp
