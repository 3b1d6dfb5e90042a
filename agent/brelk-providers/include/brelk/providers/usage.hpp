#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/provider.hpp"

namespace brelk::providers::usage {

// One model call's usage.
struct UsageRecord {
    std::int32_t turn = 0;
    std::string provider;
    std::string model;
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> cached_input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<double> cost;
    bool cost_estimated = false;
    std::int64_t elapsed_ms = 0;
    bool subagent = false;
    std::optional<std::string> effort;
    std::optional<std::string> subagent_session_id;
};

// The record's JSON form (keys in byte order); the same object for the log, the report and ACP.
nlohmann::json usage_record_json(const UsageRecord& record);

// The log line: compact JSON and one line feed.
std::string usage_line(const UsageRecord& record);

class UsageSink {
  public:
    virtual ~UsageSink() = default;
    // Never fails; a cancelled token or any I/O trouble just loses the record.
    virtual boost::asio::awaitable<void> record(UsageRecord record,
                                                common::CancellationToken stop) = 0;
};

// Appends one JSON line per record to a file, creating missing parent folders.
class UsageLog final : public UsageSink {
  public:
    explicit UsageLog(std::filesystem::path path);
    boost::asio::awaitable<void> record(UsageRecord record,
                                        common::CancellationToken stop) override;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::mutex mutex_;  // one append at a time; never held across an await
};

// Posts each record to the parent agent's proxy (2 s limit, answer ignored).
class UsageReporter final : public UsageSink {
  public:
    UsageReporter(std::string report_url, std::string token, std::shared_ptr<HttpClient> http);
    boost::asio::awaitable<void> record(UsageRecord record,
                                        common::CancellationToken stop) override;
    const std::string& report_url() const { return url_; }

  private:
    std::string url_;
    std::string token_;
    std::shared_ptr<HttpClient> http_;
};

// Calls each sink in order, one after the other.
class FanOut final : public UsageSink {
  public:
    explicit FanOut(std::vector<std::shared_ptr<UsageSink>> sinks);
    boost::asio::awaitable<void> record(UsageRecord record,
                                        common::CancellationToken stop) override;
    const std::vector<std::shared_ptr<UsageSink>>& sinks() const { return sinks_; }

  private:
    std::vector<std::shared_ptr<UsageSink>> sinks_;
};

// The parent agent's proxy as a child sees it.
struct ParentProxy {
    std::string url;
    std::string token;
};

// The run's sink: a reporter to the parent's proxy and/or the log named by BRELK_CODE_USAGE_LOG.
std::shared_ptr<UsageSink> usage_sink(const std::optional<ParentProxy>& parent,
                                      const EnvLookup& env, std::shared_ptr<HttpClient> http);

}  // namespace brelk::providers::usage
