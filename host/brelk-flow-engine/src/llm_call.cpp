/*
 * Runs one model call from a node's parameters to its outcome. call_model reads the settings,
 * posts the request, rejects failed exchanges step by step, then extracts the answer and sets the
 * outputs. A usage event goes to the configured sink once an answer has been found. Failures come
 * back as failed outcomes, and those whose text may quote foreign data pass through redaction
 * first.
 */
#include <chrono>
#include <string>
#include <utility>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/llm.hpp"
#include "brelk/flow_engine/procs.hpp"

namespace brelk::flow::llm {
namespace {

namespace asio = boost::asio;
namespace text = common::text;

// Covers both a body that is not JSON and JSON without an answer in the expected place.
constexpr std::string_view kShapeError = "unexpected provider response shape";

// The host part of a URL, lower-cased; "" when there is none.
std::string host_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    auto authority = url.substr(scheme + 3);
    // The path has to go before the search for '@', or an '@' in the path or query would be taken
    // for the end of the login part.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Drops any login part, so it does not end up in the usage label.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // A bracketed IPv6 host contains colons itself, so it is cut after the closing bracket and not
    // at the first colon.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return text::ascii_lower(
            authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    }
    return text::ascii_lower(authority.substr(0, authority.find(':')));
}

// Custom endpoints are labelled by host, which keeps their usage apart: "Host:8080/v1" after the
// scheme is counted under "host".
std::string provider_label(const ModelCallSettings& settings) {
    switch (settings.provider) {
        case ModelProvider::openai:
            return "openai";
        case ModelProvider::anthropic:
            return "anthropic";
        case ModelProvider::ollama:
            return "ollama";
        case ModelProvider::custom: {
            auto host = host_of(settings.base_url);
            return host.empty() ? "custom" : host;
        }
    }
    return "custom";
}

void report_usage(const FlowRuntimeContext& context, const NodeRun& run,
                  const ModelCallSettings& settings, const std::optional<ModelUsage>& usage,
                  std::chrono::steady_clock::time_point started) {
    // One arm is a temporary, so the conditional yields a copy of the sink, and the reference
    // keeps that copy alive until the function ends.
    const auto& sink =
        context.process_settings ? context.process_settings->usage_sink : UsageSink();
    if (!sink) return;
    // Missing, zero and negative counts are all reported as 0.
    const auto positive = [](const std::optional<std::int64_t>& count) {
        return count && *count >= 1 ? *count : 0;
    };
    UsageEvent event;
    event.timestamp = std::chrono::system_clock::now();
    event.project_path = run.working_folder.value_or("");
    event.source = "flow";
    event.provider = provider_label(settings);
    event.model = settings.model;
    event.turn = 1;
    if (usage) {
        event.input_tokens = positive(usage->input_tokens);
        event.cached_input_tokens = positive(usage->cached_input_tokens);
        event.output_tokens = positive(usage->output_tokens);
        event.cost = usage->cost;
        // Tells a real 0 from an unreported count: both input and output must be present, while a
        // missing cached count does not matter.
        event.tokens_complete = usage->input_tokens.has_value() && usage->output_tokens.has_value();
    }
    // Elapsed time uses the steady clock, so a change of the system clock during the call cannot
    // distort it.
    event.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    sink(event);
}

}  // namespace

// run and stop are held by value in the coroutine, but context is a reference and must outlive the
// whole call, including the wait for the reply.
asio::awaitable<NodeOutcome> call_model(NodeRun run, const FlowRuntimeContext& context, bool custom,
                                        common::CancellationToken stop) {
    auto settings = read_settings(run, context, custom);
    if (!settings) co_return NodeOutcome::failed(settings.error().message);
    // A view into settings, which therefore must not lose or change its credential while failed
    // and status_error still use it.
    const auto credential = settings->credential
                                ? std::optional<std::string_view>(*settings->credential)
                                : std::nullopt;
    const auto failed = [&](std::string message) {
        return NodeOutcome::failed(procs::redact(message, credential));
    };
    if (!context.http_client) co_return failed("llm transport failed: no HTTP client");

    auto request = build_request(*settings);
    WebExchange exchange;
    exchange.method = "POST";
    exchange.url = endpoint_url(*settings, request.path);
    exchange.headers = request_headers(*settings);
    exchange.body = std::move(request.body);
    // Widened before the multiplication, so the product is computed in 64 bits.
    exchange.timeout_ms = static_cast<std::uint64_t>(settings->timeout_seconds) * 1000;
    exchange.response_limit = kResponseLimit;
    const auto started = std::chrono::steady_clock::now();
    auto reply = co_await web::exchange(*context.http_client, std::move(exchange), stop);

    if (!reply) co_return failed("llm transport failed: " + reply.error().message);
    if (reply->timed_out) {
        co_return NodeOutcome::failed("llm request timed out after " +
                                      std::to_string(settings->timeout_seconds) + "s");
    }
    // Tested before the status and the parse: a cut body would otherwise show up as a misleading
    // shape error. An oversized error reply is thus reported as too large, not by its status.
    if (reply->truncated) {
        co_return failed("llm response too large (max " +
                         std::to_string(kResponseLimit / (1024 * 1024)) + " MB)");
    }
    if (reply->status < 200 || reply->status > 299)
        co_return failed(status_error(reply->status, reply->body, credential));
    const auto answer = common::json::parse(reply->body);
    if (!answer) co_return failed(std::string(kShapeError));
    auto answer_str = answer_text(settings->provider, *answer);
    if (!answer_str) co_return failed(std::string(kShapeError));
    // Reported before the JSON check below, so an answer refused for not being JSON still counts
    // as used. Calls that failed earlier report nothing.
    report_usage(context, run, *settings, read_usage(settings->provider, *answer), started);

    NodeOutcome outcome;
    const std::string trimmed(text::trim(*answer_str));
    // Tests only that the trimmed answer parses, not that it matches the schema.
    const bool is_json = common::json::parse(trimmed).has_value();
    if (settings->json_schema && !is_json) {
        co_return NodeOutcome::failed("llm response was not valid JSON despite jsonSchema");
    }
    // trimmed is a copy of its own, so the untrimmed answer can be moved out before "json" is set.
    outcome.set_output("text", std::move(*answer_str));
    if (is_json) outcome.set_output("json", trimmed);
    co_return outcome;
}

}  // namespace brelk::flow::llm
