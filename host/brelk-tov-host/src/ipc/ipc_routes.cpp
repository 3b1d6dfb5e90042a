// The host's routes of the local API (Boost.Beast): the head checks and the request
// language, POST /command, POST /stop and GET /events; the terminal routes live in
// ipc_terminals.cpp.
#include "ipc/ipc_routes.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brelk/common/spawn_wait.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/ipc/ipc.hpp"
#include "brelk/tov_host/ipc/ipc_http.hpp"
#include "brelk/tov_host/ipc/request_checks.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/command_dispatch.hpp"

namespace brelk::host::ipc {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::uint64_t kCommandBodyLimit = 64ull * 1024 * 1024;
constexpr std::uint64_t kStopBodyLimit = 64 * 1024;
// A larger command body is parsed on the workers: its parse alone would hold up the
// connections' thread.
constexpr std::uint64_t kAtOnceBodyLimit = 16 * 1024;

// The first two values of a header, in the order received: the checks read the first
// one and refuse a header given more than once, so a third changes nothing.
class FirstValues {
  public:
    FirstValues(const RequestHead& head, http::field field) {
        const auto [first, last] = head.equal_range(field);
        for (auto it = first; it != last && count_ < values_.size(); ++it) {
            values_[count_++] = std::string_view(it->value().data(), it->value().size());
        }
    }
    operator HeaderValues() const {
        return HeaderValues(values_.data(), count_);
    }  // NOLINT: read as the values

  private:
    std::array<std::string_view, 2> values_;
    std::size_t count_ = 0;
};

Reply json_reply(std::string body) {
    Reply reply = status_response(200);
    reply.set(http::field::content_type, "application/json; charset=utf-8");
    reply.body() = std::move(body);
    return reply;
}

// The reply's JSON in one buffer reserved from its size: 2048 bytes, and 384 and the
// texts of every feed row it carries; or the JSON the verb kept written.
Reply command_reply(const tov::CommandReply& reply) {
    if (reply.written) return json_reply(*reply.written);
    std::size_t estimate = 2048;
    if (reply.rows) {
        for (const auto& row : *reply.rows) estimate += 384 + row.json.size();
    }
    std::string body;
    body.reserve(estimate);
    try {
        reply.serialize(body);
    } catch (const std::exception&) {
        body = "{}";
    }
    return json_reply(std::move(body));
}

// The body of POST /stop: {"onlyIdle": flag} with the other keys skipped; a key
// given twice (in either spelling) is refused.
std::optional<bool> read_only_idle(std::string_view body) {
    tov::codec::Reader reader(body);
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
            if (seen_project) return std::nullopt;
            seen_project = true;
            std::string ignored;
            if (!reader.take_null() && !reader.read_text(ignored)) return std::nullopt;
        } else if (!reader.skip_value()) {
            return std::nullopt;
        }
    }
    if (reader.failed() || !reader.expect_end()) return std::nullopt;
    return only_idle;
}

// Ends one admitted command when it goes out of scope, also when the request's task
// is destroyed while the dispatcher waits: a stop waiting for idleness never hangs.
class AdmissionGuard {
  public:
    explicit AdmissionGuard(sessions::SessionHub& hub) : hub_(hub) {}
    AdmissionGuard(const AdmissionGuard&) = delete;
    AdmissionGuard& operator=(const AdmissionGuard&) = delete;
    ~AdmissionGuard() { hub_.end_request(); }

  private:
    sessions::SessionHub& hub_;
};

asio::awaitable<Answer> run_command(const HostContext& context, RequestBody& body,
                                    const std::optional<brelk::sessions::AgentGrant>& agent) {
    // The body is read on the connection's thread whichever thread runs the command.
    auto bytes = co_await read_body(body, kCommandBodyLimit);
    if (!bytes) co_return status_response(400);
    if (body.on_connection_thread() && bytes->size() > kAtOnceBodyLimit)
        co_return Answer::on_workers();
    auto command = tov::TovCommand::deserialize(*bytes);
    if (!command) co_return status_response(400);
    // Only a verb answered from memory runs on the connection's thread.
    if (body.on_connection_thread() && !verbs::answered_at_once(command->action))
        co_return Answer::on_workers();
    // An agent acts for its own session in its own project, with its tool's verbs only.
    if (agent && (!agent_verb(command->action) || !bind_agent_command(*command, *agent))) {
        co_return status_response(403);
    }
    sessions::SessionHub& hub = *context.hub;
    const std::string project = command->project;
    if (auto admitted = hub.begin_request(); !admitted) {
        hub.notify_observer(project, admitted.error().message);
        co_return command_reply(tov::CommandReply::failure(admitted.error().message));
    }
    links::CommandOutcome outcome = fail(ErrorKind::Internal, "The command did not run.");
    {
        const AdmissionGuard admission(hub);
        const sessions::AdmittedCommand marker;
        try {
            outcome = co_await verbs::dispatch_command(hub, std::move(*command));
        } catch (const std::exception& e) {
            outcome = fail(ErrorKind::Internal, e.what());
        }
    }
    if (!outcome) {
        hub.notify_observer(project, outcome.error().message);
        co_return command_reply(tov::CommandReply::failure(outcome.error().message));
    }
    co_return command_reply(*outcome);
}

// Holds a request's language in its connection's scope while the route runs; the
// connection goes back to none (the fallback) between requests and while a streamed
// reply is written.
class HeldLanguage {
  public:
    // `language`: one of the eight static codes, as request_language gives them.
    HeldLanguage(tov::tov_text::RequestScope& scope, std::string_view language) : scope_(scope) {
        scope_.language = language;
    }
    ~HeldLanguage() { scope_.language = tov::tov_text::fallback_language; }
    HeldLanguage(const HeldLanguage&) = delete;
    HeldLanguage& operator=(const HeldLanguage&) = delete;

  private:
    tov::tov_text::RequestScope& scope_;
};

// The executor under the request's own: tasks started there see no request language.
asio::any_io_executor plain_executor(const asio::any_io_executor& executor) {
    if (const auto* scoped = executor.target<tov::tov_text::RequestExecutor>())
        return scoped->inner();
    return executor;
}

asio::awaitable<Answer> stop_host(const HostContext& context, RequestBody& body) {
    const auto bytes = co_await read_body(body, kStopBodyLimit);
    if (!bytes) co_return status_response(400);
    const auto only_idle = read_only_idle(*bytes);
    if (!only_idle) co_return status_response(400);
    if (!context.hub->request_stop(*only_idle)) co_return status_response(409);
    const auto executor = plain_executor(co_await asio::this_coro::executor);
    {
        const tov::tov_text::OutsideRequest outside;
        asio::co_spawn(executor, stop_after_reply(context.stop), asio::detached);
    }
    co_return status_response(202);
}

asio::awaitable<Answer> open_events(const HostContext& context, std::string_view target) {
    const EventsQuery query = read_events_query(target);
    if (query.project.empty() || query.client.empty() || !query.project.starts_with('/')) {
        co_return status_response(400);
    }
    auto lines = event_lines(context.shared_from_this(), query.project, query.client,
                             plain_executor(co_await asio::this_coro::executor));
    Reply head = status_response(200);
    head.set(http::field::content_type, "application/x-ndjson");
    co_return Answer(std::move(head), std::move(lines));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

asio::awaitable<void> stop_after_reply(base::HostStopSignal stop) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    stop.fire();
}

std::string_view target_path(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

std::string decode_query_value(std::string_view value) {
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
                   hex_digit(value[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return common::text::sanitize_utf8(bytes);
}

EventsQuery read_events_query(std::string_view target) {
    EventsQuery query;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return query;
    std::string_view rest = target.substr(mark + 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            const std::string_view key = piece.substr(0, eq);
            if (key == "project") query.project = decode_query_value(piece.substr(eq + 1));
            if (key == "client") query.client = decode_query_value(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return query;
}

asio::awaitable<Answer> route(const HostContext& context, const RequestHead& head,
                              RequestBody& body, std::optional<brelk::sessions::AgentGrant> agent) {
    const std::string_view target(head.target().data(), head.target().size());
    const std::string_view path = target_path(target);
    const http::verb method = head.method();
    if (path == "/command") {
        if (method == http::verb::post) co_return co_await run_command(context, body, agent);
        co_return status_response(404);
    }
    if (path == "/stop") {
        if (method == http::verb::post) co_return co_await stop_host(context, body);
        co_return status_response(404);
    }
    if (path == "/events") {
        // The project's lines are built by a task on the workers, where the stream opens.
        if (method == http::verb::get && body.on_connection_thread())
            co_return Answer::on_workers();
        if (method == http::verb::get) co_return co_await open_events(context, target);
        co_return status_response(404);
    }
    if (path.starts_with("/terminals/"))
        co_return co_await terminal_route(context, head, body, path);
    co_return status_response(404);
}

bool desktop_request(const HostContext& context, const RequestHead& head) {
    const FirstValues hosts(head, http::field::host);
    const FirstValues authorization(head, http::field::authorization);
    const bool origin = head.find(http::field::origin) != head.end();
    const HeadCheck check = check_request_head(origin, hosts, authorization, context.token, {});
    return check.refused == 0 && check.caller == Caller::desktop;
}

asio::awaitable<Answer> handle_request(const HostContext& context, const RequestHead& head,
                                       RequestBody& body) {
    const FirstValues hosts(head, http::field::host);
    const FirstValues authorization(head, http::field::authorization);
    const bool origin = head.find(http::field::origin) != head.end();
    HeadCheck check =
        check_request_head(origin, hosts, authorization, context.token, context.agent_tokens.get());
    if (check.refused != 0) co_return status_response(check.refused);
    // The agents' token opens POST /command only.
    if (check.caller == Caller::agent &&
        (head.method() != http::verb::post ||
         target_path(std::string_view(head.target().data(), head.target().size())) != "/command")) {
        co_return status_response(401);
    }
    std::optional<std::string_view> accept_language;
    if (const auto found = head.find(http::field::accept_language); found != head.end()) {
        accept_language = std::string_view(found->value().data(), found->value().size());
    }
    const std::string_view language = request_language(accept_language);
    const auto executor = co_await asio::this_coro::executor;
    // On a connection's own executor the route runs in this task with the language held
    // in the connection's scope; elsewhere it gets a task with a scope of its own.
    if (const auto* scoped = executor.target<tov::tov_text::RequestExecutor>();
        scoped && scoped->scope()) {
        const HeldLanguage held(*scoped->scope(), language);
        co_return co_await route(context, head, body, std::move(check.grant));
    }
    co_return co_await common::spawn_and_wait(
        tov::tov_text::request_executor(asio::make_strand(executor), language),
        route(context, head, body, std::move(check.grant)));
}

asio::awaitable<Answer> HostRouter::handle(const HostContext& context, const RequestHead& head,
                                           RequestBody& body) const {
    return handle_request(context, head, body);
}

}  // namespace brelk::host::ipc
