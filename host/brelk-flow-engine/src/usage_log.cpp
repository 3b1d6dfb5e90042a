#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/runtime.hpp"
#include "brelk/platform/fd_io.hpp"
#include "text_fields.hpp"

namespace brelk::flow::runtime {
namespace {

namespace text = common::text;
using nlohmann::json;

// Usage logs are a few lines per run; anything larger is not read.
constexpr std::uint64_t kMaxUsageLog = 16ull * 1024 * 1024;

// A count: missing, not an integer or negative gives 0.
std::int64_t count_of(const json& record, const char* key) {
    return std::max<std::int64_t>(detail::int64_member(record, key).value_or(0), 0);
}

bool is_integer(const json& record, const char* key) {
    const auto* value = common::json::member(record, key);
    return value != nullptr && value->is_number_integer();
}

std::optional<std::string> string_of(const json& record, const char* key) {
    const auto* value = common::json::member(record, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<UsageEvent> event_of(const json& record, std::string_view project_path) {
    auto model = string_of(record, "model");
    if (!model || model->empty()) return std::nullopt;
    UsageEvent event;
    event.timestamp = std::chrono::system_clock::now();
    event.project_path = std::string(project_path);
    const auto* subagent = common::json::member(record, "subagent");
    event.source = subagent != nullptr && subagent->is_boolean() && subagent->get<bool>()
                       ? "subagent"
                       : "flow";
    event.provider = string_of(record, "provider").value_or("");
    event.model = std::move(*model);
    event.effort = string_of(record, "effort");
    event.input_tokens = count_of(record, "inputTokens");
    event.cached_input_tokens = count_of(record, "cachedInputTokens");
    event.output_tokens = count_of(record, "outputTokens");
    event.elapsed_ms = count_of(record, "elapsedMs");
    const auto turn = count_of(record, "turn");
    event.turn = turn > 1 ? static_cast<std::int32_t>(std::min<std::int64_t>(
                                turn, std::numeric_limits<std::int32_t>::max()))
                          : 1;
    if (const auto* cost = common::json::member(record, "cost");
        cost != nullptr && cost->is_number()) {
        event.cost = cost->get<double>();
    }
    if (const auto* complete = common::json::member(record, "tokensComplete");
        complete != nullptr && complete->is_boolean()) {
        event.tokens_complete = complete->get<bool>();
    } else {
        event.tokens_complete =
            is_integer(record, "inputTokens") && is_integer(record, "outputTokens");
    }
    return event;
}

std::optional<std::string> read_log(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxUsageLog) {
        return std::nullopt;
    }
    auto bytes = platform::pread_all(fd.get());
    if (!bytes || bytes->size() > kMaxUsageLog) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

void forward_agent_usage(const ProcessSettings& settings, const std::filesystem::path& usage_log,
                         std::string_view project_path) {
    std::error_code ignored;
    if (settings.usage_sink) {
        if (const auto content = read_log(usage_log)) {
            std::string_view rest = *content;
            while (!rest.empty()) {
                const auto newline = rest.find('\n');
                const auto line = text::trim(rest.substr(0, newline));
                rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
                if (line.empty()) continue;
                auto record = common::json::parse(line);
                if (!record || !record->is_object()) continue;
                if (auto event = event_of(*record, project_path)) settings.usage_sink(*event);
            }
        }
    }
    std::filesystem::remove(usage_log, ignored);
}

}  // namespace brelk::flow::runtime
