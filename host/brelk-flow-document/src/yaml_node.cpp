#include "brelk/flow_engine/dto.hpp"

namespace brelk::flow {

YamlNode YamlNode::scalar(std::optional<std::string> text) {
    YamlNode node;
    node.text_ = std::move(text);
    return node;
}

YamlNode YamlNode::sequence() {
    YamlNode node;
    node.kind_ = Kind::sequence;
    return node;
}

YamlNode YamlNode::mapping() {
    YamlNode node;
    node.kind_ = Kind::mapping;
    return node;
}

YamlNode YamlNode::sequence(std::vector<YamlNode> items) {
    YamlNode node = sequence();
    node.items_ = std::move(items);
    return node;
}

YamlNode YamlNode::mapping(std::vector<Pair> pairs) {
    YamlNode node = mapping();
    node.pairs_ = std::move(pairs);
    return node;
}

void YamlNode::push_item(YamlNode item) { items_.push_back(std::move(item)); }

void YamlNode::push_pair(YamlNode key, YamlNode value) {
    pairs_.emplace_back(std::move(key), std::move(value));
}

YamlNode& YamlNode::operator=(YamlNode&& other) noexcept {
    if (this != &other) {
        YamlNode old(std::move(*this));
        kind_ = other.kind_;
        text_ = std::move(other.text_);
        items_ = std::move(other.items_);
        pairs_ = std::move(other.pairs_);
    }
    return *this;
}

// Children that hold children of their own are moved onto a work list before their parent
// goes, so every destructor that runs sees at most leaves and the teardown never recurses.
YamlNode::~YamlNode() {
    if (items_.empty() && pairs_.empty()) return;
    std::vector<YamlNode> pending;
    const auto has_children = [](const YamlNode& node) { return !node.items_.empty() || !node.pairs_.empty(); };
    const auto take_children = [&](YamlNode& node) {
        for (auto& item : node.items_) {
            if (has_children(item)) pending.push_back(std::move(item));
        }
        for (auto& pair : node.pairs_) {
            if (has_children(pair.key)) pending.push_back(std::move(pair.key));
            if (has_children(pair.value)) pending.push_back(std::move(pair.value));
        }
        node.items_.clear();
        node.pairs_.clear();
    };
    take_children(*this);
    while (!pending.empty()) {
        YamlNode node = std::move(pending.back());
        pending.pop_back();
        take_children(node);
    }
}

}  // namespace brelk::flow
