// The host's routes of the local API (Boost.Beast): the head checks, the request
// language, POST /command and POST /stop.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/command_dispatch.hpp"
#include "brelk/tov_host/ipc_http.hpp"
#include "brelk/tov_host/request_checks.hpp"
#include "brelk/tov_host/session_hub.hpp"
#include "brelk/tov_host/session_lookups.hpp"

namespace brelk::host::ipc {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// 65536 bytes; the test in stop_host uses `>`, so a body of exactly this size still passes.
constexpr std::size_t kStopBodyLimit = 64 * 1024;

// Collects repeated headers as separate values, so the head check sees both of two Host lines
// rather than just the first. The views point into `request`, which has to outlive them.
std::vector<std::string_view> header_values(const Request& request, http::field field) {
    std::vector<std::string_view> values;
    const auto [first, last] = request.equal_range(field);
    for (auto it = first; it != last; ++it) values.emplace_back(it->value().data(), it->value().size());
    return values;
}

Reply json_reply(std::string body) {
    Reply reply = status_response(200);
    reply.set(http::field::content_type, "application/json; charset=utf-8");
    reply.body() = std::move(body);
    return reply;
}

// A failed command travels this way too: the HTTP status is 200 and the failure stands in the
// body.
Reply command_reply(const tov::CommandReply& reply) {
    std::string body;
    body.reserve(2048);
    reply.serialize(body);
    return json_reply(std::move(body));
}

// The body of POST /stop: {"onlyIdle": flag} with the other keys skipped; a key
// given twice (in either spelling) is refused.
std::optional<bool> read_only_idle(std::string_view body) {
    tov::codec::Reader reader(body);
    // Stays false when the key is missing or null, so `{}` and `{"onlyIdle": null}` both ask for a
    // stop that does not depend on idleness.
    bool only_idle = false;
    bool seen_only_idle = false;
    bool seen_project = false;
    if (!reader.begin_object("struct StopHostRequest")) return std::nullopt;
    while (auto key = reader.next_key()) {
        if (*key == "onlyIdle" || *key == "OnlyIdle") {
            if (seen_only_idle) return std::nullopt;
            seen_only_idle = true;
            if (!reader.take_null() && !reader.read_flag(only_idle)) return std::nullopt;
        } else if (*key == "project" || *key == "Project") {
            // The project's value is dropped, yet it still has to be a text or null; a number here
            // refuses the whole body.
            if (seen_project) return std::nullopt;
            seen_project = true;
            std::string ignored;
            if (!reader.take_null() && !reader.read_text(ignored)) return std::nullopt;
        } else if (!reader.skip_value()) {
            return std::nullopt;
        }
    }
    // The key loop ends at the closing brace and also on a read error, so the error is asked for
    // separately; text after the object is refused as well.
    if (reader.failed() || !reader.expect_end()) return std::nullopt;
    return only_idle;
}

asio::awaitable<Reply> run_command(const HostContext& context, const Request& request) {
    auto command = tov::TovCommand::deserialize(request.body());
    if (!command) co_return status_response(400);
    SessionHub& hub = *context.hub;
    // Copied because the command is moved into the dispatch, while the failure path below still
    // needs the project.
    const std::string project = command->project;
    if (auto admitted = hub.begin_request(); !admitted) {
        hub.notify_observer(project, admitted.error().message);
        co_return command_reply(tov::CommandReply::failure(admitted.error().message));
    }
    CommandOutcome outcome = fail(ErrorKind::Internal, "The command did not run.");
    {
        // Lives exactly as long as the dispatch, across its suspensions, and is gone before the
        // request is ended and the reply built.
        const session_hub::AdmittedCommand admitted;
        try {
            outcome = co_await session_hub::dispatch_command(hub, std::move(*command));
        } catch (const std::exception& e) {
            // An exception becomes an ordinary failed outcome, so control still reaches
            // end_request and the client gets a reply.
            outcome = fail(ErrorKind::Internal, e.what());
        }
    }
    // Pairs with the begin_request that admitted the command; the refused path above returns
    // without it.
    hub.end_request();
    if (!outcome) {
        hub.notify_observer(project, outcome.error().message);
        co_return command_reply(tov::CommandReply::failure(outcome.error().message));
    }
    co_return command_reply(*outcome);
}

// Lets the stop's reply go out first: one turn of the scheduler, then the stop.
asio::awaitable<void> stop_after_reply(HostStopSignal stop) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    stop.fire();
}

// Status 400 means a body that is too long or unreadable, 409 that the hub refused the stop, and
// 202 that the stop is on its way but has not fired yet.
asio::awaitable<Reply> stop_host(const HostContext& context, const Request& request) {
    if (request.body().size() > kStopBodyLimit) co_return status_response(400);
    const auto only_idle = read_only_idle(request.body());
    if (!only_idle) co_return status_response(400);
    if (!context.hub->request_stop(*only_idle)) co_return status_response(409);
    {
        const tov::tov_text::OutsideRequest outside;
        // Nobody awaits the spawned coroutine, so it takes the stop signal by value and needs
        // neither the request nor the context once this one returns.
        asio::co_spawn(co_await asio::this_coro::executor, stop_after_reply(context.stop), asio::detached);
    }
    co_return status_response(202);
}

// Method and target must match exactly: GET /command and POST /command?x=1 both end in 404.
asio::awaitable<Reply> route(const HostContext& context, Request request) {
    if (request.method() == http::verb::post && request.target() == "/command") {
        co_return co_await run_command(context, request);
    }
    if (request.method() == http::verb::post && request.target() == "/stop") {
        co_return co_await stop_host(context, request);
    }
    co_return status_response(404);
}

}  // namespace

// The head is checked before the body is parsed, so a refused request never reaches a route. Zero
// from the check means accepted; another number is the HTTP status to answer with.
asio::awaitable<Reply> HostRouter::handle(const HostContext& context, Request request) const {
    const auto hosts = header_values(request, http::field::host);
    const auto authorization = header_values(request, http::field::authorization);
    const bool origin = request.find(http::field::origin) != request.end();
    if (const unsigned refused = check_request_head(origin, hosts, authorization, context.token); refused != 0) {
        co_return status_response(refused);
    }
    std::optional<std::string_view> accept_language;
    if (const auto found = request.find(http::field::accept_language); found != request.end()) {
        accept_language = std::string_view(found->value().data(), found->value().size());
    }
    const std::string_view language = request_language(accept_language);
    const auto executor = co_await asio::this_coro::executor;
    // The route runs on an executor made for the request's language. Awaiting it here keeps
    // `context`, which is passed on by reference, valid until the reply is ready.
    co_return co_await asio::co_spawn(tov::tov_text::request_executor(executor, language),
                                      route(context, std::move(request)), asio::use_awaitable);
}

}  // namespace brelk::host::ipc
