#pragma once

// The exchange with the automation program: one request on its standard input, one reply
// on its standard output.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::uia {

inline constexpr std::uint32_t kSchemaVersion = 2;

struct AutomationRequest {
    std::string script;
    std::optional<std::uint32_t> targetPid;
    std::uint32_t timeoutMs = 0;
    std::uint32_t interKeyDelayMs = 0;
    std::uint32_t elementTimeoutMs = 0;
    std::map<std::string, std::string> vars;
    std::uint32_t schemaVersion = kSchemaVersion;
};

struct AutomationStepTrace {
    std::uint32_t line = 0;
    std::string verb;
    bool ok = false;
    std::optional<std::string> detail;
};

struct AutomationResponse {
    std::int32_t status = 0;  // 0 success, 1 failure
    std::optional<std::string> summary;
    std::optional<std::string> error;
    std::optional<std::uint32_t> failedLine;
    std::vector<AutomationStepTrace> steps;
    std::optional<nlohmann::json> values;
    std::uint32_t schemaVersion = 0;
};

// Compact JSON, keys in the record's order, vars in ascending byte order.
std::string write_request(const AutomationRequest& request);

// The reply, or why it is not one: not JSON, not an object, a repeated key, a missing or
// unknown status, a field of the wrong type.
Result<AutomationResponse> read_response(std::string_view text);

// Seconds as milliseconds, 2,147,483,647 when the product does not fit a signed 32-bit
// integer.
std::uint32_t saturated_millis(std::uint32_t seconds);

// The automation program named by BRELK_UIAUTOMATION_PLUGIN when that is an existing file.
std::optional<std::filesystem::path> find_plugin();

}  // namespace brelk::uia
