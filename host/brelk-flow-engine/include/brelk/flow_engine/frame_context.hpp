#pragma once

// The context that travels with every value of an execution: an optional tag and, inside
// loop bodies, one (frame, iteration) entry per enclosing loop node.
//
//     FrameContext top;                                    // top level: no tag, no frames
//     auto body = top.with_frame("loop", "L1", 0);         // iteration 0 of frame L1
//     body.belongs_to("loop", "L1", 2);                    // true: iteration 0 <= 2
//     body.view_of("loop") == top;                         // the loop node's own view

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::flow {

// Copied and compared with the context; carries no meaning for the scheduler.
struct FrameTag {
    std::string text;
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    friend bool operator==(const FrameTag&, const FrameTag&) = default;
};

struct LoopFrameRef {
    std::string frame_id;  // "L1", "L2", ...
    std::uint64_t iteration = 0;

    friend bool operator==(const LoopFrameRef&, const LoopFrameRef&) = default;
};

struct FrameContext {
    std::optional<FrameTag> tag;
    // Loop node id to its frame; ordered by id.
    std::map<std::string, LoopFrameRef, std::less<>> frames;

    bool is_top_level() const { return !tag && frames.empty(); }

    // The context without the entry keyed by `node_id`.
    FrameContext view_of(std::string_view node_id) const;

    // A copy with the entry of `loop_node_id` set to (frame id, iteration).
    FrameContext with_frame(std::string_view loop_node_id, std::string frame_id,
                            std::uint64_t iteration) const;

    // True when the context has an entry for the loop with this frame id and an iteration
    // not greater than `iteration`.
    bool belongs_to(std::string_view loop_node_id, std::string_view frame_id,
                    std::uint64_t iteration) const;

    friend bool operator==(const FrameContext&, const FrameContext&) = default;
};

// Not noexcept, so that hash tables of contexts keep each one's hash beside it and never
// hash a stored context again.
struct FrameContextHash {
    std::size_t operator()(const FrameContext& context) const;
};

}  // namespace brelk::flow

template <>
struct std::hash<brelk::flow::FrameContext> : brelk::flow::FrameContextHash {};
