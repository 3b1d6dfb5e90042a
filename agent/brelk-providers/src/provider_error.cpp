#include "brelk/providers/provider_error.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "json_text.hpp"

namespace brelk::providers {

namespace {

constexpr std::array<std::string_view, 6> stop_reason_names = {
    "Answer", "TurnLimit", "TimeLimit", "ContextLimit", "Cancelled", "Failure"};

constexpr std::array<std::string_view, 9> retryable_codes = {
    "server_error",        "internal_server_error", "server_is_overloaded",
    "overloaded_error",    "internal_error",        "rate_limit_error",
    "rate_limit_exceeded", "service_unavailable",   "subscription_sharing_usage_unavailable"};

// Reads a code member: texts unchanged, booleans and numbers as text, anything else none.
std::optional<std::string> code_text(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return value.dump();
    }
    if (value.is_number_float()) {
        return json_text::shortest_decimal(value.get<double>());
    }
    return std::nullopt;
}

using common::json::member;

}  // namespace

std::string_view stop_reason_text(StopReason reason) {
    return stop_reason_names[static_cast<std::size_t>(reason)];
}

std::optional<StopReason> parse_stop_reason(std::string_view text) {
    for (std::size_t i = 0; i < stop_reason_names.size(); ++i) {
        if (stop_reason_names[i] == text) {
            return static_cast<StopReason>(i);
        }
    }
    return std::nullopt;
}

ProviderError ProviderError::make(std::string message) {
    ProviderError e;
    e.message = std::move(message);
    return e;
}

ProviderError ProviderError::make_invalid_input(std::string message) {
    auto e = make(std::move(message));
    e.invalid_input = true;
    return e;
}

ProviderError ProviderError::from_io(std::string message) {
    auto e = make(std::move(message));
    e.io_failure = true;
    return e;
}

ProviderError ProviderError::make_timed_out(std::string message) {
    auto e = make(std::move(message));
    e.timed_out = true;
    return e;
}

ProviderError ProviderError::make_cancelled() {
    auto e = make(std::string(cancellation_text));
    e.cancelled = true;
    e.kind = StopReason::Cancelled;
    return e;
}

ProviderError redact(ProviderError error, std::span<const std::string> secrets) {
    error.message = common::text::redact_secrets(error.message, secrets);
    if (error.detail) error.detail = common::text::redact_secrets(*error.detail, secrets);
    return error;
}

ProviderError ProviderError::with_detail(ProviderError error, std::string detail) {
    error.detail = std::move(detail);
    return error;
}

ProviderError ProviderError::from_failure(const FailureInfo& info, std::string detail, bool default_retryable,
                                          std::optional<std::string> message) {
    auto e = make(message ? std::move(*message) : std::string(default_failure_text));
    e.detail = std::move(detail);
    if (info.reason) {
        e.retryable = false;
    } else if (info.code) {
        e.retryable = is_retryable_code(*info.code);
    } else {
        e.retryable = default_retryable;
    }
    return e;
}

bool is_transient_status(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

bool is_retryable_code(std::string_view code) {
    for (const auto c : retryable_codes) {
        if (c == code) {
            return true;
        }
    }
    std::string_view digits = code;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return false;
    }
    std::uint32_t value = 0;
    for (const char ch : digits) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
        if (value > 65535) {
            return false;
        }
    }
    return is_transient_status(static_cast<int>(value));
}

FailureInfo failure_info(const nlohmann::json& object, const nlohmann::json* fallback) {
    FailureInfo info;
    const nlohmann::json* error = member(object, "error");
    const nlohmann::json* error_object = (error != nullptr && error->is_object()) ? error : nullptr;
    const nlohmann::json* fallback_error = fallback != nullptr ? member(*fallback, "error") : nullptr;
    if (fallback_error != nullptr && !fallback_error->is_object()) {
        fallback_error = nullptr;
    }
    const nlohmann::json* candidates[] = {
        error_object != nullptr ? member(*error_object, "code") : nullptr,
        member(object, "code"),
        fallback != nullptr ? member(*fallback, "code") : nullptr,
        fallback_error != nullptr ? member(*fallback_error, "code") : nullptr,
        error_object != nullptr ? member(*error_object, "type") : nullptr,
        error_object != nullptr ? member(*error_object, "status") : nullptr,
    };
    for (const auto* c : candidates) {
        if (c != nullptr) {
            info.code = code_text(*c);
            break;
        }
    }
    if (const auto* details = member(object, "incomplete_details"); details != nullptr && details->is_object()) {
        if (const auto* reason = member(*details, "reason"); reason != nullptr && reason->is_string()) {
            info.reason = reason->get<std::string>();
        }
    }
    return info;
}

std::optional<ProviderError> check_error_member(const nlohmann::json& object) {
    const auto* error = member(object, "error");
    if (error == nullptr || error->is_null()) {
        return std::nullopt;
    }
    const auto info = failure_info(object);
    auto e = ProviderError::make(std::string(default_failure_text));
    e.detail = json_text::compact(*error);
    e.retryable = !info.reason && info.code && is_retryable_code(*info.code);
    return e;
}

ProviderError status_error(int status) {
    if (status == 401 || status == 403) {
        auto e = ProviderError::make("Model API authentication failed (HTTP " + std::to_string(status) + ").");
        e.auth_failure = true;
        return e;
    }
    return ProviderError::make("Model API returned HTTP " + std::to_string(status) + ".");
}

}  // namespace brelk::providers
