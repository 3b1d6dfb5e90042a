#include "brelk/flow_engine/executor.hpp"

namespace brelk::flow::executor {

std::map<std::string, nlohmann::json, std::less<>> text_map_to_json(
    const std::map<std::string, std::string, std::less<>>& entries) {
    std::map<std::string, nlohmann::json, std::less<>> out;
    for (const auto& [key, value] : entries)
        out.emplace_hint(out.end(), key, nlohmann::json(value));
    return out;
}

}  // namespace brelk::flow::executor
