#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "brelk/core/flow_errors.hpp"
#include "brelk/yaml_events/events.hpp"

namespace brelk::core {

// The YAML events of a text with the constructs a flow file may not use refused: an alias,
// an anchor, an explicit tag, a second document, nesting deeper than 32 levels. A syntax
// error of the parser comes back as "malformed YAML: " and the parser's message.
class StrictYamlParser {
  public:
    static constexpr int kMaxDepth = 32;

    explicit StrictYamlParser(std::string_view text) : reader_(text) {}

    // The next event; none after the stream's end.
    std::expected<std::optional<yaml::Event>, FlowFormatException> Next();

  private:
    yaml::Reader reader_;
    int depth_ = 0;
    bool document_started_ = false;
    bool ended_ = false;
};

}  // namespace brelk::core
