#pragma once

// Factories hand a node kind to the registry: its definition, made once from a prototype
// node, and new, independent nodes.
//
//     auto delay = std::make_shared<NodeFactory<DelayNode>>();
//     auto shell = std::make_shared<ShellNodeFactory>(runner, secrets);   // every node keeps them

#include <memory>
#include <tuple>

#include "brelk/core/node.hpp"

namespace brelk::nodes {

// For a kind without services.
template <class Node>
class NodeFactory final : public core::INodeFactory {
  public:
    NodeFactory() : definition_(core::NodeDefinition::FromNode(Node{})) {}
    const core::NodeDefinition& Definition() const override { return definition_; }
    std::unique_ptr<core::INode> Create() const override { return std::make_unique<Node>(); }

  private:
    core::NodeDefinition definition_;
};

// For a kind built with services: keeps them and passes the same ones to every node.
template <class Node, class... Services>
class ServiceNodeFactory final : public core::INodeFactory {
  public:
    explicit ServiceNodeFactory(std::shared_ptr<Services>... services)
        : services_(std::move(services)...), definition_(core::NodeDefinition::FromNode(*make())) {}
    const core::NodeDefinition& Definition() const override { return definition_; }
    std::unique_ptr<core::INode> Create() const override { return make(); }

  private:
    std::unique_ptr<Node> make() const {
        return std::apply(
            [](const auto&... services) { return std::make_unique<Node>(services...); }, services_);
    }

    std::tuple<std::shared_ptr<Services>...> services_;
    core::NodeDefinition definition_;
};

}  // namespace brelk::nodes
