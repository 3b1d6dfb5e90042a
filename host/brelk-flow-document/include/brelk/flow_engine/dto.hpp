#pragma once

// The records both text forms of a flow map onto, and the tree a YAML text is built
// into before it is mapped. Field names are the keys of the text forms.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelk/flow_engine/port.hpp"
#include "brelk/flow_engine/timestamp.hpp"

namespace brelk::flow {

struct UiDto {
    double x = 0;
    double y = 0;

    friend bool operator==(const UiDto&, const UiDto&) = default;
};

struct NodeDto {
    std::string id;
    std::string typeId;
    std::optional<ParameterMap> parameters;
    std::optional<UiDto> ui;

    friend bool operator==(const NodeDto&, const NodeDto&) = default;
};

struct ConnectionDto {
    std::string id;
    std::string fromNode;
    std::string fromPort;
    std::string toNode;
    std::string toPort;
    std::optional<std::int32_t> capacity;

    friend bool operator==(const ConnectionDto&, const ConnectionDto&) = default;
};

struct FlowDto {
    std::optional<std::string> schemaVersion;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<Timestamp> createdAt;
    std::optional<Timestamp> modifiedAt;
    std::optional<ParameterMap> variables;
    std::optional<std::vector<NodeDto>> nodes;
    std::optional<std::vector<ConnectionDto>> connections;

    friend bool operator==(const FlowDto&, const FlowDto&) = default;
};

// A YAML node: a scalar (absent text = null), a sequence, or a mapping whose pairs keep
// document order and repeated keys. Move-only; tearing down a deep tree never recurses.
class YamlNode {
  public:
    enum class Kind { scalar, sequence, mapping };
    struct Pair;

    static YamlNode scalar(std::optional<std::string> text);
    static YamlNode sequence();
    static YamlNode mapping();
    static YamlNode sequence(std::vector<YamlNode> items);
    static YamlNode mapping(std::vector<Pair> pairs);

    YamlNode() = default;
    YamlNode(YamlNode&&) noexcept = default;
    YamlNode& operator=(YamlNode&& other) noexcept;
    YamlNode(const YamlNode&) = delete;
    YamlNode& operator=(const YamlNode&) = delete;
    ~YamlNode();

    Kind kind() const { return kind_; }
    bool is_scalar() const { return kind_ == Kind::scalar; }
    bool is_null() const { return kind_ == Kind::scalar && !text_; }
    const std::optional<std::string>& text() const { return text_; }
    const std::vector<YamlNode>& items() const { return items_; }
    const std::vector<Pair>& pairs() const { return pairs_; }

    void push_item(YamlNode item);
    void push_pair(YamlNode key, YamlNode value);

  private:
    Kind kind_ = Kind::scalar;
    std::optional<std::string> text_;
    std::vector<YamlNode> items_;
    std::vector<Pair> pairs_;
};

struct YamlNode::Pair {
    YamlNode key;
    YamlNode value;
};

}  // namespace brelk::flow
