#pragma once

// Builds test graphs in one expression, failing the test on a refused node or connection.
//
//     auto g = test::GraphBuilder()
//                  .node("a", "input.value")
//                  .node("b", "json.text")
//                  .link("a", "value", "b", "in")
//                  .graph;

#include <gtest/gtest.h>

#include <string>

#include "brelk/flow_engine/graph.hpp"

namespace brelk::flow::test {

struct GraphBuilder {
    GraphModel graph;
    int connections = 0;

    GraphBuilder& node(std::string id, std::string type, ParameterMap parameters = {}) {
        const auto ok = graph.add_node(id, std::move(type), parameters, std::nullopt);
        EXPECT_TRUE(ok) << id << ": " << (ok ? "" : ok.error().message);
        return *this;
    }

    GraphBuilder& link(std::string from, std::string from_port, std::string to,
                       std::string to_port) {
        const auto ok = graph.add_connection("c" + std::to_string(connections++), from, from_port,
                                             to, to_port, std::nullopt);
        EXPECT_TRUE(ok) << from << "." << from_port << " -> " << to << "." << to_port << ": "
                        << (ok ? "" : ok.error().message);
        return *this;
    }
};

}  // namespace brelk::flow::test
