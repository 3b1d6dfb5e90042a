#pragma once

// The property the flow reader must keep for any input: it returns a document or a
// message without crashing or hanging, and a document it returns is written and read
// back to the same document (timestamps cut to milliseconds in the YAML form).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "brelk/flow_engine/document.hpp"

namespace brelk::flow::fuzz {

inline void check_read_flow(std::string_view text) {
    const Timestamp now{std::chrono::sys_seconds{std::chrono::seconds{1'800'000'000}}, 250'000'000};
    auto doc = document::read_flow(text, now);
    if (!doc) {
        if (doc.error().message.empty()) std::abort();
        return;
    }
    auto written = document::write_flow(*doc);
    if (!written) return;  // a YAML text that grew past the size limit
    auto again = document::read_flow(*written, now);
    if (!again) {
        std::fprintf(stderr, "written flow does not read back: %s\n",
                     again.error().message.c_str());
        std::abort();
    }
    FlowDocument expected = std::move(*doc);
    if (expected.format == FlowFormat::yaml) {
        expected.metadata.createdAt = expected.metadata.createdAt.truncated_to_millis();
        expected.metadata.modifiedAt = expected.metadata.modifiedAt.truncated_to_millis();
    }
    expected.UiOmitted = false;  // every position is written
    if (!(*again == expected)) {
        std::fprintf(stderr, "written flow reads back differently\n");
        std::abort();
    }
}

}  // namespace brelk::flow::fuzz
