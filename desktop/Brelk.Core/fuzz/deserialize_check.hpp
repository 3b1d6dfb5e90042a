#pragma once

// The property the flow text door must keep for any input: Deserialize returns a document
// or a message, never crashes or hangs, and a document it returns is written and read back
// to the same graph and the same text.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "brelk/core/graph_serializer.hpp"
#include "host_catalogue.hpp"

namespace brelk::core::fuzz {

inline void check_deserialize(std::string_view text) {
    static const auto registry = testing::host_catalogue_registry();
    auto doc = GraphSerializer::Deserialize(text, registry);
    if (!doc) {
        if (!doc.error().Message().starts_with("Flow format error: ")) std::abort();
        return;
    }
    auto written = GraphSerializer::Serialize(*doc);
    if (!written)
        return;  // a non-finite position cannot be written; a YAML text grew past its limit
    auto again = GraphSerializer::Deserialize(*written, registry);
    if (!again) {
        std::fprintf(stderr, "written flow does not read back: %s\n%s\n",
                     again.error().Message().c_str(), written->c_str());
        std::abort();
    }
    auto rewritten = GraphSerializer::Serialize(*again);
    if (!rewritten || *rewritten != *written) {
        std::fprintf(stderr, "written flow reads back differently:\n%s\n", written->c_str());
        std::abort();
    }
}

}  // namespace brelk::core::fuzz
