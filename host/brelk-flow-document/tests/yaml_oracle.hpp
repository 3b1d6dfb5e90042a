#pragma once

// The first reader of a flow's YAML text, kept as the reference the reader is compared
// with: the whole text is built into a YamlNode tree from parser events, then the tree is
// mapped onto the records. Only the first document is kept; later ones are still parsed
// so that their syntax errors and aliases refuse the text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/dto.hpp"

namespace brelk::flow::yaml_oracle {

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

// The root of the first document, or "malformed YAML: …" / "document is empty.".
Result<YamlNode> build(std::string_view text);

// The YamlNode tree mapped onto the records.
Result<FlowDto> from_tree(const YamlNode& root);

// build, then from_tree.
Result<FlowDto> read(std::string_view text);

}  // namespace brelk::flow::yaml_oracle
