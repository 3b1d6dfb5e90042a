/*
 * Turns a usage record into one JSON object and delivers it to a local log file, to a parent proxy
 * over HTTP, or to both. usage_sink picks the destinations from the optional parent and an
 * environment variable, then hands back a single object, so callers need not know how many there
 * are. Both destinations build their text from usage_record_json, which keeps the two formats
 * alike, and the outcome of a write or a request is not passed back.
 */
#include "brelk/providers/usage.hpp"

#include <fcntl.h>

#include <cmath>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"
#include "json_text.hpp"
#include "text_util.hpp"

namespace brelk::providers::usage {

using nlohmann::json;

namespace {

json optional_integer(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

json usage_record_json(const UsageRecord& r) {
    json j = json::object();
    j["cachedInputTokens"] = optional_integer(r.cached_input_tokens);
    // JSON has no NaN or infinity, so such a cost is written as null, just like a missing one.
    j["cost"] = r.cost && std::isfinite(*r.cost) ? json(*r.cost) : json(nullptr);
    j["costEstimated"] = r.cost_estimated;
    if (r.effort && !text::is_blank(*r.effort)) j["effort"] = *r.effort;
    j["elapsedMs"] = r.elapsed_ms;
    j["inputTokens"] = optional_integer(r.input_tokens);
    j["model"] = r.model;
    j["outputTokens"] = optional_integer(r.output_tokens);
    j["provider"] = r.provider;
    j["subagent"] = r.subagent;
    if (r.subagent_session_id && !text::is_blank(*r.subagent_session_id))
        j["subagentSessionId"] = *r.subagent_session_id;
    // The cached count plays no part: input 10 and output 5 with no cached count still gives true.
    j["tokensComplete"] = r.input_tokens.has_value() && r.output_tokens.has_value();
    j["turn"] = r.turn;
    return j;
}

std::string usage_line(const UsageRecord& record) {
    return json_text::compact(usage_record_json(record)) + "\n";
}

UsageLog::UsageLog(std::filesystem::path path) : path_(std::move(path)) {}

boost::asio::awaitable<void> UsageLog::record(UsageRecord record, common::CancellationToken stop) {
    if (stop.is_cancelled()) co_return;
    // No co_await may follow while this lock is held: the coroutine could resume on another
    // thread, and a std::mutex must be unlocked by the thread that locked it.
    const std::lock_guard lock(mutex_);
    if (const auto parent = path_.parent_path(); !parent.empty())
        (void)platform::make_private_dirs(parent);
    std::string line;
    // The line is built before the open, so a record that cannot be serialized creates no file.
    try {
        line = usage_line(record);
    } catch (const std::exception&) {
        co_return;
    }
    platform::UniqueFd out(
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!out.valid()) co_return;
    (void)platform::write_all(out.get(), line);
}

UsageReporter::UsageReporter(std::string report_url, std::string token,
                             std::shared_ptr<HttpClient> http)
    : url_(std::move(report_url)), token_(std::move(token)), http_(std::move(http)) {}

boost::asio::awaitable<void> UsageReporter::record(UsageRecord record,
                                                   common::CancellationToken stop) {
    HttpRequest request;
    request.method = "POST";
    request.url = url_;
    request.headers.set("Authorization", "Bearer " + token_);
    request.headers.set("Content-Type", "application/json");
    request.body = json_text::compact(usage_record_json(record));
    request.total_limit = std::chrono::milliseconds(2000);
    auto response = co_await http_->send(std::move(request), stop, std::chrono::milliseconds(2000));
    if (response && response->body) {
        auto rest = co_await http_client::read_all(*response->body, stop);
        (void)rest;
    }
}

FanOut::FanOut(std::vector<std::shared_ptr<UsageSink>> sinks) : sinks_(std::move(sinks)) {}

boost::asio::awaitable<void> FanOut::record(UsageRecord record, common::CancellationToken stop) {
    for (const auto& sink : sinks_) {
        co_await sink->record(record, stop);
    }
}

std::shared_ptr<UsageSink> usage_sink(const std::optional<ParentProxy>& parent,
                                      const EnvLookup& env, std::shared_ptr<HttpClient> http) {
    std::vector<std::shared_ptr<UsageSink>> sinks;
    if (parent) {
        std::string url = parent->url;
        while (!url.empty() && url.back() == '/') url.pop_back();
        sinks.push_back(std::make_shared<UsageReporter>(url + "/usage", parent->token, http));
    }
    if (const auto log = env("BRELK_CODE_USAGE_LOG");
        log && common::text::is_valid_utf8(*log) && !text::is_blank(*log)) {
        sinks.push_back(std::make_shared<UsageLog>(std::string(text::trim(*log))));
    }
    // Null means that usage is not recorded anywhere, so callers must check for it.
    if (sinks.empty()) return nullptr;
    if (sinks.size() == 1) return sinks.front();
    return std::make_shared<FanOut>(std::move(sinks));
}

}  // namespace brelk::providers::usage
