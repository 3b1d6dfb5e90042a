#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace brelk::flow::executor {

// Every entry as the same key with a JSON string value.
std::map<std::string, nlohmann::json, std::less<>> text_map_to_json(
    const std::map<std::string, std::string, std::less<>>& entries);

}  // namespace brelk::flow::executor
