/*
 * Finds the running host's local socket and sends it one command over HTTP. host_socket reads the
 * address from host.json in the state folder, and post_command opens a connection, writes the
 * request and waits for the reply. Both block the calling thread. A reply with any HTTP status
 * counts as success here; only failures to connect, send or read become errors, so the caller must
 * check the status.
 */
#include "brelk/cli/host_link.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "brelk/tov_contracts/local.hpp"

namespace brelk::cli::host_link {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// The largest host.json the tool reads.
constexpr std::size_t kMaxHostFile = 64 * 1024;
// The largest reply the tool reads.
constexpr std::size_t kMaxReply = 64 * 1024 * 1024;

}  // namespace

Result<fs::path> host_socket(const fs::path& state_dir) {
    const fs::path file = state_dir / "host.json";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail(ErrorKind::NotFound, "The TOV host is not running (no " + file.string() + ").");
    // One spare byte shows whether the file exceeds the limit: a longer file fills all 65537 bytes
    // and is refused by the size check below.
    std::string text(kMaxHostFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const auto json = nlohmann::json::parse(text, nullptr, false);
    // The order of the tests matters: a failed parse gives a value that is no object, and the
    // const lookup json["address"] is only defined once contains() has confirmed the key.
    if (text.size() > kMaxHostFile || !json.is_object() || !json.contains("address") ||
        !json["address"].is_string() || json["address"].get_ref<const std::string&>().empty()) {
        return fail(ErrorKind::Parse,
                    "The TOV host's address cannot be read from " + file.string() + ".");
    }
    return tov::local::endpoint_socket_path(json["address"].get<std::string>());
}

Result<HttpReply> post_command(const fs::path& socket, std::string_view token, std::string body) {
    asio::io_context io;
    asio::local::stream_protocol::socket stream(io);
    boost::system::error_code ec;
    stream.connect(asio::local::stream_protocol::endpoint(socket.string()), ec);
    if (ec)
        return fail(ErrorKind::Io,
                    "Cannot reach the TOV host at " + socket.string() + ": " + ec.message());

    http::request<http::string_body> request{http::verb::post, "/command", 11};
    request.set(http::field::host, "localhost");
    request.set(http::field::authorization, "Bearer " + std::string(token));
    request.set(http::field::content_type, "application/json; charset=utf-8");
    request.set(http::field::connection, "close");
    request.body() = std::move(body);
    // Sets Content-Length from the body, so it must come after the body is in place.
    request.prepare_payload();
    http::write(stream, request, ec);
    if (ec) return fail(ErrorKind::Io, "Cannot send the command to the TOV host: " + ec.message());

    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Must be set before the read; Beast's default limit for a response body is lower than
    // kMaxReply.
    parser.body_limit(kMaxReply);
    http::read(stream, buffer, parser, ec);
    if (ec) return fail(ErrorKind::Io, "The TOV host did not answer: " + ec.message());
    const auto& reply = parser.get();
    return HttpReply{reply.result_int(), std::string(reply.reason()), reply.body()};
}

}  // namespace brelk::cli::host_link
