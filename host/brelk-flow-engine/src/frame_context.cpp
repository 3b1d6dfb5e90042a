/*
 * Copies and compares the loop frames that a run context carries, and hashes the context for use
 * as a key. Deriving a context leaves the source unchanged, so one context can serve several
 * branches. Frames are keyed by loop node id, with at most one per loop.
 */
#include "brelk/flow_engine/frame_context.hpp"

namespace brelk::flow {
namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// Leaves out only this node's own frame; frames of other loops stay.
FrameContext FrameContext::view_of(std::string_view node_id) const {
    FrameContext view = *this;
    if (auto found = view.frames.find(node_id); found != view.frames.end())
        view.frames.erase(found);
    return view;
}

// A frame already held for this loop is replaced, while other loops keep theirs.
FrameContext FrameContext::with_frame(std::string_view loop_node_id, std::string frame_id,
                                      std::uint64_t iteration) const {
    FrameContext next = *this;
    auto [entry, inserted] = next.frames.try_emplace(std::string(loop_node_id));
    entry->second = LoopFrameRef{std::move(frame_id), iteration};
    return next;
}

// A context made in an earlier iteration of the same frame still belongs: iteration 2 matches when
// asked for 3, but not for 1.
bool FrameContext::belongs_to(std::string_view loop_node_id, std::string_view frame_id,
                              std::uint64_t iteration) const {
    const auto found = frames.find(loop_node_id);
    return found != frames.end() && found->second.frame_id == frame_id &&
           found->second.iteration <= iteration;
}

// Mixing depends on order, so equal contexts must list their frames in the same order to hash
// alike.
std::size_t FrameContextHash::operator()(const FrameContext& context) const {
    const std::hash<std::string_view> text_hash;
    std::size_t seed = context.frames.size();
    if (context.tag) {
        seed = mix(seed, text_hash(context.tag->text));
        seed = mix(seed, static_cast<std::size_t>(context.tag->first));
        seed = mix(seed, static_cast<std::size_t>(context.tag->second));
    }
    for (const auto& [loop, frame] : context.frames) {
        seed = mix(seed, text_hash(loop));
        seed = mix(seed, text_hash(frame.frame_id));
        seed = mix(seed, static_cast<std::size_t>(frame.iteration));
    }
    return seed;
}

}  // namespace brelk::flow
