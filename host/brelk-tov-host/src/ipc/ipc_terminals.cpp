// The terminal routes of the local API (Boost.Beast): output stream, input and resize.
#include <boost/beast/http/field.hpp>
#include <charconv>
#include <cstdint>

#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_terminal/hub.hpp"
#include "ipc/ipc_routes.hpp"

namespace brelk::host::ipc {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::uint64_t kInputBodyLimit = 1024 * 1024;
constexpr std::uint64_t kResizeBodyLimit = 16 * 1024;
// The most terminal output one write of a stream gathers.
constexpr std::size_t kBatchBytes = 256 * 1024;

// The body of POST /terminals/<id>/resize.
struct TerminalResizeRequest {
    std::int32_t cols = 0;
    std::int32_t rows = 0;

    // Both keys required (camelCase or PascalCase), each once; other keys skipped.
    static std::optional<TerminalResizeRequest> read(std::string_view body) {
        tov::codec::Reader reader(body);
        TerminalResizeRequest request;
        bool seen_cols = false;
        bool seen_rows = false;
        if (!reader.begin_object("struct TerminalResizeRequest")) return std::nullopt;
        while (auto key = reader.next_key()) {
            if (*key == "cols" || *key == "Cols") {
                if (seen_cols || !reader.read_int32(request.cols)) return std::nullopt;
                seen_cols = true;
            } else if (*key == "rows" || *key == "Rows") {
                if (seen_rows || !reader.read_int32(request.rows)) return std::nullopt;
                seen_rows = true;
            } else if (!reader.skip_value()) {
                return std::nullopt;
            }
        }
        if (reader.failed() || !reader.expect_end() || !seen_cols || !seen_rows)
            return std::nullopt;
        return request;
    }
};

// A Content-Length that reads as a number above the input limit.
bool announced_too_large(const RequestHead& head) {
    const auto found = head.find(http::field::content_length);
    if (found == head.end()) return false;
    const std::string_view value(found->value().data(), found->value().size());
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc::result_out_of_range)
        return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    return error == std::errc{} && end == value.data() + value.size() && length > kInputBodyLimit;
}

// The output of one terminal as a reply body: what it kept, then every new chunk,
// until the output ends, the host stops or the client goes away. Dropping it removes
// the subscriber.
class TerminalOutput final : public ReplyStream {
  public:
    TerminalOutput(terminal::TerminalSubscription subscription, base::HostStopSignal stop)
        : subscription_(std::move(subscription)),
          on_stop_(stop.token().on_cancel([ended = ended_] { ended.cancel(); })) {}

    asio::awaitable<ReplyPiece> next(common::CancellationToken gone) override {
        if (!on_gone_) on_gone_.emplace(gone.on_cancel([ended = ended_] { ended.cancel(); }));
        if (ended_.is_cancelled()) co_return nullptr;
        auto chunk = co_await subscription_.next(ended_);
        if (!chunk || ended_.is_cancelled()) co_return nullptr;
        // What else is queued goes in the same write: a reader that keeps up then drains
        // its queue as fast as the shell fills it.
        auto more = subscription_.try_next();
        if (!more) co_return std::move(*chunk);
        std::string bytes = **chunk;
        do {
            bytes += **more;
        } while (bytes.size() < kBatchBytes && (more = subscription_.try_next()));
        co_return std::make_shared<const std::string>(std::move(bytes));
    }

  private:
    common::CancellationToken ended_;  // the stop or the client's end
    terminal::TerminalSubscription subscription_;
    common::CancelRegistration on_stop_;
    std::optional<common::CancelRegistration> on_gone_;
};

Answer open_stream(const HostContext& context,
                   const std::shared_ptr<terminal::TerminalSession>& session) {
    Reply head = status_response(200);
    head.set(http::field::content_type, "application/octet-stream");
    return Answer(std::move(head),
                  std::make_unique<TerminalOutput>(session->ring()->subscribe(), context.stop));
}

asio::awaitable<Answer> write_input(const HostContext& context, const RequestHead& head,
                                    RequestBody& body,
                                    std::shared_ptr<terminal::TerminalSession> session) {
    if (announced_too_large(head)) co_return status_response(413);
    auto bytes = co_await read_body(body, kInputBodyLimit);
    if (!bytes) co_return status_response(bytes.error() == BodyFailure::too_large ? 413 : 400);
    if (bytes->empty()) co_return status_response(204);
    // Inputs to one terminal are written one after another, in order of arrival; a
    // failed write is not reported.
    static_cast<void>(co_await terminal::session::write_input(std::move(session), std::move(*bytes),
                                                              *context.blocking));
    co_return status_response(204);
}

asio::awaitable<Answer> resize(RequestBody& body, terminal::TerminalSession& session) {
    const auto bytes = co_await read_body(body, kResizeBodyLimit);
    if (!bytes) co_return status_response(400);
    const auto request = TerminalResizeRequest::read(*bytes);
    if (!request) co_return status_response(400);
    terminal::session::resize(session, request->cols, request->rows);
    co_return status_response(204);
}

}  // namespace

asio::awaitable<Answer> terminal_route(const HostContext& context, const RequestHead& head,
                                       RequestBody& body, std::string_view path) {
    const std::string_view rest = path.substr(std::string_view("/terminals/").size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) co_return status_response(404);
    const std::string_view id = rest.substr(0, slash);
    const std::string_view action = rest.substr(slash + 1);
    const http::verb method = head.method();
    const bool known = (action == "stream" && method == http::verb::get) ||
                       ((action == "input" || action == "resize") && method == http::verb::post);
    if (!known || !context.terminals) co_return status_response(404);
    auto session = terminal::hub::get(*context.terminals, id);
    if (!session) co_return status_response(404);
    if (action == "stream") co_return open_stream(context, session);
    if (action == "input") co_return co_await write_input(context, head, body, std::move(session));
    co_return co_await resize(body, *session);
}

}  // namespace brelk::host::ipc
