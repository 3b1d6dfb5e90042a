#include "brelk/session/run_limits.hpp"

#include <cmath>

#include "text.hpp"

namespace brelk::session::run_limits {

std::expected<void, std::string> check_run_limits(const RunLimits& limits) {
    if (text::is_blank(limits.model)) {
        return std::unexpected(std::string("A model name is required."));
    }
    const bool bad =
        (limits.max_seconds && (*limits.max_seconds < 1 || *limits.max_seconds > 2147483)) ||
        (limits.max_turns && *limits.max_turns <= 0) ||
        (limits.context_tokens && *limits.context_tokens <= 0);
    if (bad)
        return std::unexpected(
            std::string("Budgets must be positive. Maximum session duration is 2147483 seconds."));
    return {};
}

std::string one_line_preview(std::string_view command) {
    const std::string valid = text::to_valid_utf8(command);
    std::string out;
    bool pending_space = false;
    for (const char c : valid) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(c);
    }
    if (text::utf16_length(out) > 120) return text::utf16_prefix(out, 120) + "…";
    return out;
}

std::optional<std::string> pending_notice(const std::optional<std::string>& pending_text,
                                          const std::vector<RunningTask>& running) {
    if (pending_text && !pending_text->empty()) return pending_text;
    std::string out;
    for (const auto& task : running) {
        if (!out.empty()) out.push_back('\n');
        out += "[Brelk Code notification] Background task " + task.id + " (" +
               one_line_preview(task.command) + ") is still running (" +
               std::to_string(static_cast<long long>(std::llround(task.elapsed_seconds))) +
               "s) while this session is waiting to finish. Wait if you still need it, or cancel "
               "it with "
               "action:cancel before giving your final answer: " +
               task.status_json;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace brelk::session::run_limits
