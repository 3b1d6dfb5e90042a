#include "brelk/desktop/tov_host_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "brelk/desktop/cancel_timer.hpp"
#include "brelk/desktop/terminal_routes.hpp"
#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/requests.hpp"

namespace brelk::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// The host's own limit on a body and on one event line.
constexpr std::size_t kMaxBody = std::size_t{64} * 1024 * 1024;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

Error tov_host_client_cancelled() { return Error::cancelled(common::kCancelledMessage); }

Error too_large() { return Error::parse("The host's reply is larger than 64 MiB."); }

Error status_error(unsigned status, std::string_view reason) {
    return Error::io("Response status code does not indicate success: " + std::to_string(status) +
                     " (" + std::string(reason) + ").");
}

// One connection to the host's socket. The cancel registration shuts the socket
// down, which ends a blocked read or write at once; it goes before the socket.
struct Connection {
    // What one read may take: Beast reads as much as the buffer has room for, and a buffer
    // left to grow by itself reads a page of rows or an event 512 bytes at a time.
    static constexpr std::size_t kReadSize = 64 * 1024;

    asio::io_context io;
    asio::local::stream_protocol::socket socket{io};
    beast::flat_buffer buffer;
    std::optional<common::CancelRegistration> cancel;
    const common::CancellationToken* token = nullptr;

    Connection() { buffer.reserve(kReadSize); }
    ~Connection() { cancel.reset(); }

    // A failed transfer: the cancellation when the token was cancelled, else the
    // transport's text.
    Error failure(const boost::system::error_code& ec) const {
        if (token->is_cancelled()) return tov_host_client_cancelled();
        if (ec == http::error::body_limit) return too_large();
        return Error::io("The connection to the TOV host failed: " + ec.message());
    }
};

constexpr std::chrono::milliseconds kConnectWait{5000};

Error did_not_answer(std::chrono::milliseconds limit) {
    const auto seconds = (limit.count() + 999) / 1000;
    return Error{ErrorKind::TimedOut,
                 "The TOV host did not answer within " + std::to_string(seconds) + " s."};
}

// A budget for one call: none when the limit is zero.
struct Budget {
    const common::CancellationToken& parent;
    std::chrono::milliseconds limit;
    std::optional<CancelAfter> timer;
    const common::CancellationToken* token;

    Budget(const common::CancellationToken& parent_token, std::chrono::milliseconds limit_)
        : parent(parent_token), limit(limit_), token(&parent_token) {
        if (limit.count() <= 0) return;
        timer.emplace(parent, limit);
        token = &timer->Token();
    }
    // The call's error: the time-out when the budget ran out before the caller cancelled.
    Error Failure(Error error) const {
        if (timer && timer->Expired() && !parent.is_cancelled()) return did_not_answer(limit);
        return error;
    }
};

void set_send_timeout(int fd, std::chrono::milliseconds wait) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(wait.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

Result<std::unique_ptr<Connection>> connect(const HostInstance& instance,
                                            const TovHostClient::PeerCheck& peer,
                                            const common::CancellationToken& token) {
    if (token.is_cancelled()) return std::unexpected(tov_host_client_cancelled());
    if (!instance.address || instance.address->empty()) {
        return fail(ErrorKind::Io, "The TOV host has no address.");
    }
    auto connection = std::make_unique<Connection>();
    connection->token = &token;
    const auto path = tov::local::endpoint_socket_path(*instance.address);
    boost::system::error_code ec;
    connection->socket.open(asio::local::stream_protocol(), ec);
    if (ec) return fail(ErrorKind::Io, "Cannot connect to the TOV host: " + ec.message());
    const int fd = connection->socket.native_handle();
    // A host whose queue of new connections is full gets 5 s to take this one.
    set_send_timeout(fd, kConnectWait);
    connection->socket.connect(asio::local::stream_protocol::endpoint(path.string()), ec);
    set_send_timeout(fd, std::chrono::milliseconds(0));
    // No socket at the address, or nobody listening on it: the host is gone. A host that is
    // there but slow to take the connection (its queue full, or stopped) is only this call's
    // failure.
    const bool gone = ec == boost::system::errc::no_such_file_or_directory ||
                      ec == boost::system::errc::connection_refused;
    if (ec) {
        return fail(gone ? ErrorKind::Closed : ErrorKind::Io,
                    "Cannot connect to the TOV host: " + ec.message());
    }
    if (!(peer ? peer(fd) : PeerIsCurrentUser(fd))) {
        return fail(ErrorKind::Io, "The TOV host's socket belongs to another user.");
    }
    connection->cancel.emplace(token.on_cancel([fd] { ::shutdown(fd, SHUT_RDWR); }));
    if (token.is_cancelled()) return std::unexpected(tov_host_client_cancelled());
    return connection;
}

// Sends one request with the client's headers.
Status send(Connection& connection, const HostInstance& instance,
            const TovHostClient::Options& options, http::verb verb, std::string target,
            std::string body, std::string_view content_type) {
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, "localhost");
    request.set(http::field::authorization, "Bearer " + instance.token.value_or(""));
    if (!options.AcceptLanguage.empty())
        request.set(http::field::accept_language, options.AcceptLanguage);
    if (!content_type.empty()) request.set(http::field::content_type, content_type);
    request.body() = std::move(body);
    request.prepare_payload();
    boost::system::error_code ec;
    http::write(connection.socket, request, ec);
    if (ec) return std::unexpected(connection.failure(ec));
    return {};
}

// Reads the reply's headers; a status outside 2xx (other than `allowed`) fails.
template <class Parser>
Result<unsigned> read_head(Connection& connection, Parser& parser, unsigned allowed = 0) {
    boost::system::error_code ec;
    http::read_header(connection.socket, connection.buffer, parser, ec);
    if (ec) return std::unexpected(connection.failure(ec));
    const unsigned status = parser.get().result_int();
    if ((status < 200 || status > 299) && status != allowed) {
        return std::unexpected(status_error(status, parser.get().reason()));
    }
    return status;
}

// A whole exchange whose reply body is read in full (up to the host's limit).
struct Reply {
    unsigned status = 0;
    std::string body;
};

Result<Reply> exchange(const HostInstance& instance, const TovHostClient::Options& options,
                       const common::CancellationToken& token, http::verb verb, std::string target,
                       std::string body, std::string_view content_type, unsigned allowed = 0) {
    auto connection = connect(instance, options.Peer, token);
    if (!connection) return std::unexpected(connection.error());
    if (auto sent = send(**connection, instance, options, verb, std::move(target), std::move(body),
                         content_type);
        !sent) {
        return std::unexpected(sent.error());
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    auto status = read_head(**connection, parser, allowed);
    if (!status) return std::unexpected(status.error());
    if (*status == allowed) return Reply{*status, {}};
    boost::system::error_code ec;
    http::read(connection.value()->socket, connection.value()->buffer, parser, ec);
    if (ec) return std::unexpected(connection.value()->failure(ec));
    return Reply{*status, std::move(parser.get().body())};
}

// Splits a byte stream into lines ended by LF, CR or CR LF; a UTF-8 byte-order
// mark at the start is dropped.
class LineSplitter {
  public:
    template <class Emit>
    Status feed(std::string_view bytes, const Emit& emit_line) {
        if (at_start_) {
            head_.append(bytes);
            if (head_.size() < 3 && kBom.starts_with(head_))
                return {};  // too few bytes to tell yet
            at_start_ = false;
            const std::string first = std::move(head_);
            head_.clear();
            std::string_view view(first);
            if (view.starts_with(kBom)) view.remove_prefix(kBom.size());
            return scan(view, emit_line);
        }
        return scan(bytes, emit_line);
    }

    // The end of the stream: the last line without a line break.
    template <class Emit>
    Status finish(const Emit& emit_line) {
        if (at_start_) pending_ = std::move(head_);  // a part of a byte-order mark only
        if (pending_.empty()) return {};
        std::string line = std::move(pending_);
        pending_.clear();
        return emit_line(std::string_view(line));
    }

  private:
    template <class Emit>
    Status scan(std::string_view bytes, const Emit& emit_line) {
        while (!bytes.empty()) {
            if (after_cr_) {
                after_cr_ = false;
                if (bytes.front() == '\n') {
                    bytes.remove_prefix(1);
                    continue;
                }
            }
            const std::size_t end = bytes.find_first_of("\r\n");
            if (end == std::string_view::npos) {
                if (pending_.size() + bytes.size() > kMaxBody) return std::unexpected(too_large());
                pending_.append(bytes);
                return {};
            }
            if (pending_.size() + end > kMaxBody) return std::unexpected(too_large());
            after_cr_ = bytes[end] == '\r';
            Status emitted;
            if (pending_.empty()) {
                emitted = emit_line(bytes.substr(0, end));
            } else {
                pending_.append(bytes.substr(0, end));
                std::string line = std::move(pending_);
                pending_.clear();
                emitted = emit_line(std::string_view(line));
            }
            if (!emitted) return emitted;
            bytes.remove_prefix(end + 1);
        }
        return {};
    }

    static constexpr std::string_view kBom = "\xEF\xBB\xBF";

    std::string pending_;
    std::string head_;
    bool at_start_ = true;
    bool after_cr_ = false;
};

}  // namespace

bool PeerIsCurrentUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid();
}

// ---------------------------------------------------------------------------------------------

struct TerminalStreamHandle::Stream {
    std::unique_ptr<Connection> connection;
    http::response_parser<http::buffer_body> parser;
    common::CancellationToken token;
};

TerminalStreamHandle::TerminalStreamHandle(std::unique_ptr<Stream> stream)
    : stream_(std::move(stream)) {}
TerminalStreamHandle::TerminalStreamHandle(TerminalStreamHandle&&) noexcept = default;
TerminalStreamHandle& TerminalStreamHandle::operator=(TerminalStreamHandle&&) noexcept = default;
TerminalStreamHandle::~TerminalStreamHandle() = default;

Result<std::size_t> TerminalStreamHandle::Read(std::span<char> buffer) {
    if (!stream_ || buffer.empty()) return std::size_t{0};
    auto& parser = stream_->parser;
    while (!parser.is_done()) {
        parser.get().body().data = buffer.data();
        parser.get().body().size = buffer.size();
        boost::system::error_code ec;
        http::read_some(stream_->connection->socket, stream_->connection->buffer, parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        const std::size_t got = buffer.size() - parser.get().body().size;
        if (got > 0) return got;
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec == asio::error::eof) {
            return std::size_t{0};
        }
        if (ec) return std::unexpected(stream_->connection->failure(ec));
    }
    return std::size_t{0};
}

// ---------------------------------------------------------------------------------------------

TovHostClient::TovHostClient(HostInstance instance)
    : TovHostClient(std::move(instance), Options{}) {}

TovHostClient::TovHostClient(HostInstance instance, Options options)
    : instance_(std::move(instance)), options_(std::move(options)) {}

std::string TovHostClient::Escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
            byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

Result<tov::ProjectView> TovHostClient::ReadSnapshot(std::string_view line) {
    if (line.size() > kMaxBody) return std::unexpected(too_large());
    auto view = TovJsonContext::ReadProjectView(line);
    if (!view) return std::unexpected(view.error());
    if (!*view)
        return fail(ErrorKind::Io, std::string(TovText::Get(tov_keys::InvalidHostSnapshot)));
    return std::move(**view);
}

Result<tov::CommandReply> TovHostClient::CommandBlocking(
    const tov::TovCommand& command, const common::CancellationToken& token) const {
    return CommandBlocking(command, token,
                           options_.CommandLimit ? options_.CommandLimit(command.action)
                                                 : std::chrono::milliseconds(0));
}

Result<tov::CommandReply> TovHostClient::CommandBlocking(const tov::TovCommand& command,
                                                         const common::CancellationToken& token,
                                                         std::chrono::milliseconds limit) const {
    const Budget budget(token, limit);
    auto reply = exchange(instance_, options_, *budget.token, http::verb::post, "/command",
                          TovWebJsonContext::Write(command), kJsonType);
    if (!reply) return std::unexpected(budget.Failure(std::move(reply.error())));
    auto read = TovWebJsonContext::ReadReply(reply->body);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(read->reply);
}

Status TovHostClient::Events(std::string_view project, std::string_view clientId,
                             const std::function<void(tov::ProjectView)>& onSnapshot,
                             const common::CancellationToken& token) const {
    // The first line must come within the limit; a host that accepts and then says nothing
    // is as good as gone.
    Budget first(token, options_.FirstLineLimit);
    auto end = ReadEvents(project, clientId, onSnapshot, token, *first.token, [&first] {
        if (first.timer) first.timer->Disarm();
    });
    if (!end) return std::unexpected(first.Failure(std::move(end.error())));
    return end;
}

Status TovHostClient::ReadEvents(std::string_view project, std::string_view clientId,
                                 const std::function<void(tov::ProjectView)>& onSnapshot,
                                 const common::CancellationToken& token,
                                 const common::CancellationToken& stream,
                                 const std::function<void()>& onFirstLine) const {
    auto connection = connect(instance_, options_.Peer, stream);
    if (!connection) return std::unexpected(connection.error());
    Connection& link = **connection;
    std::string target = "/events?project=" + Escape(project) + "&client=" + Escape(clientId);
    if (auto sent = send(link, instance_, options_, http::verb::get, std::move(target), {}, {});
        !sent)
        return sent;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    if (auto head = read_head(link, parser); !head) return std::unexpected(head.error());

    std::optional<tov::ProviderState> providers;  // none at the start of each stream
    bool first_line = true;
    const auto emit_line = [&](std::string_view line) -> Status {
        if (first_line) {
            first_line = false;
            onFirstLine();
        }
        auto view = ReadSnapshot(line);
        if (!view) return std::unexpected(view.error());
        if (view->providers) {
            providers = view->providers;
        } else {
            view->providers = providers;
        }
        if (token.is_cancelled()) return std::unexpected(tov_host_client_cancelled());
        onSnapshot(std::move(*view));
        return {};
    };
    LineSplitter lines;
    std::array<char, 64 * 1024> chunk{};
    boost::system::error_code ec;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        http::read_some(link.socket, link.buffer, parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        const std::size_t got = chunk.size() - parser.get().body().size;
        if (got > 0) {
            if (auto fed = lines.feed(std::string_view(chunk.data(), got), emit_line); !fed)
                return fed;
        }
        if (ec) break;
    }
    if (token.is_cancelled()) return std::unexpected(tov_host_client_cancelled());
    const bool ended = !ec || ec == http::error::end_of_stream ||
                       ec == http::error::partial_message || ec == asio::error::eof ||
                       ec == asio::error::connection_reset;
    if (!ended) return std::unexpected(link.failure(ec));
    if (auto last = lines.finish(emit_line); !last) return last;
    return fail(ErrorKind::Closed, std::string(TovText::Get(tov_keys::HostDisconnected)));
}

Result<bool> TovHostClient::StopAsync(std::string_view project, bool onlyIdle,
                                      const common::CancellationToken& token) const {
    const tov::StopHostRequest body{.project = std::string(project), .only_idle = onlyIdle};
    auto reply = exchange(instance_, options_, token, http::verb::post, "/stop",
                          TovWebJsonContext::Write(body), kJsonType, 409);
    if (!reply) return std::unexpected(reply.error());
    return reply->status != 409;
}

Result<TerminalStreamHandle> TovHostClient::OpenTerminalStreamAsync(
    std::string_view terminalId, const common::CancellationToken& token) const {
    auto stream = std::make_unique<TerminalStreamHandle::Stream>();
    stream->token = token;
    auto connection = connect(instance_, options_.Peer, stream->token);
    if (!connection) return std::unexpected(connection.error());
    stream->connection = std::move(*connection);
    if (auto sent = send(*stream->connection, instance_, options_, http::verb::get,
                         TerminalRoutes::Stream(terminalId), {}, {});
        !sent) {
        return std::unexpected(sent.error());
    }
    stream->parser.body_limit(boost::none);
    if (auto head = read_head(*stream->connection, stream->parser); !head)
        return std::unexpected(head.error());
    return TerminalStreamHandle(std::move(stream));
}

Status TovHostClient::SendTerminalInputAsync(std::string_view terminalId, std::string_view bytes,
                                             const common::CancellationToken& token) const {
    if (bytes.empty()) return {};
    auto reply = exchange(instance_, options_, token, http::verb::post,
                          TerminalRoutes::Input(terminalId), std::string(bytes), {});
    if (!reply) return std::unexpected(reply.error());
    return {};
}

Status TovHostClient::ResizeTerminalAsync(std::string_view terminalId, std::int32_t columns,
                                          std::int32_t rows,
                                          const common::CancellationToken& token) const {
    const tov::TerminalResizeRequest body{.cols = columns, .rows = rows};
    auto reply =
        exchange(instance_, options_, token, http::verb::post, TerminalRoutes::Resize(terminalId),
                 TovWebJsonContext::Write(body), kJsonType);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace brelk::desktop
