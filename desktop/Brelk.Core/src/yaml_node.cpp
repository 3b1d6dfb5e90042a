/*
 * Turns YAML text into a tree of YamlNode values and refuses aliases, anchors, tags, further
 * documents and deep nesting. StrictYamlParser::Next pulls one event at a time from the reader and
 * either passes it on or returns a FlowFormatException with a position. LoadYaml loops over those
 * events and builds the tree on its own stack instead of by recursion. The first error ends the
 * load, and no partial tree comes back. When no node arrives before the end, the result is an
 * empty optional, not an error.
 */
#include "brelk/core/yaml_node.hpp"

#include <algorithm>
#include <unordered_set>

#include "strict_yaml_parser.hpp"

namespace brelk::core {

// The stream_end event is itself handed out once; the call after it gives nullopt. After an error
// ended_ stays false, so a caller has to stop at the first error, as LoadYaml does.
std::expected<std::optional<yaml::Event>, FlowFormatException> StrictYamlParser::Next() {
    if (ended_) return std::nullopt;
    auto event = reader_.next();
    if (!event) {
        const TextPosition at{event.error().mark.line, event.error().mark.column};
        return std::unexpected(FlowFormatException("malformed YAML: " + event.error().message,
                                                   Error::parse(event.error().message))
                                   .At(at));
    }
    const TextPosition at{event->start.line, event->start.column};
    const auto line = [&] { return " (line " + std::to_string(event->start.line) + ")."; };
    const auto refuse = [&](std::string message) {
        return std::unexpected(FlowFormatException(message).At(at));
    };
    const auto anchor_or_tag = [&]() -> std::optional<FlowFormatException> {
        if (event->anchor)
            return FlowFormatException("YAML anchors are not supported in .brelkflow files" +
                                       line())
                .At(at);
        if (event->tag)
            return FlowFormatException("YAML tags are not supported in .brelkflow files" + line())
                .At(at);
        return std::nullopt;
    };
    switch (event->kind) {
        case yaml::EventKind::alias:
            return refuse("YAML aliases are not supported in .brelkflow files" + line());
        case yaml::EventKind::document_start:
            // The flag is set at the first document and not cleared, so a second document is
            // refused even if the first one held nothing.
            if (document_started_)
                return refuse("multiple YAML documents ('---') are not supported.");
            document_started_ = true;
            break;
        case yaml::EventKind::mapping_start:
        case yaml::EventKind::sequence_start:
            // The container being opened counts itself: one at depth kMaxDepth passes, the next
            // one inside it does not.
            if (++depth_ > kMaxDepth)
                return refuse("YAML nesting deeper than 32 levels is not supported.");
            if (auto refused = anchor_or_tag()) return std::unexpected(std::move(*refused));
            break;
        case yaml::EventKind::mapping_end:
        case yaml::EventKind::sequence_end:
            // Undoes the count from the matching start, so siblings don't add up: [[1], [2]]
            // reaches depth 2, not 3.
            --depth_;
            break;
        case yaml::EventKind::scalar:
            if (auto refused = anchor_or_tag()) return std::unexpected(std::move(*refused));
            break;
        case yaml::EventKind::stream_end:
            ended_ = true;
            break;
        default:
            break;
    }
    return *event;
}

bool YamlNode::is_null() const {
    // Quoting matters: null written plainly can be a null, while "null" in quotes stays text.
    return kind == Kind::Scalar && plain && yaml::is_null_plain(text);
}

std::expected<std::optional<YamlNode>, FlowFormatException> LoadYaml(std::string_view text) {
    StrictYamlParser parser(text);
    // A container whose end has not been read yet. In a mapping, key holds a key that still waits
    // for its value; in a sequence it stays empty.
    struct Open {
        YamlNode node;
        std::optional<YamlNode> key;
        std::unordered_set<std::string> keys;  // a large mapping's scalar keys so far

        // Whether a mapping already has the scalar key; small mappings are searched in place.
        bool has_key(const std::string& text) {
            constexpr std::size_t kSmall = 16;
            // An empty set means the mapping is still searched pair by pair. With 16 pairs stored,
            // the 17th key is compared with them, then their scalar keys are copied into the set,
            // and later keys need one insert each.
            if (keys.empty()) {
                const auto same = [&](const auto& pair) {
                    return pair.first.kind == YamlNode::Kind::Scalar && pair.first.text == text;
                };
                if (std::any_of(node.pairs.begin(), node.pairs.end(), same)) return true;
                if (node.pairs.size() < kSmall) return false;
                for (const auto& [k, v] : node.pairs) {
                    if (k.kind == YamlNode::Kind::Scalar) keys.insert(k.text);
                }
            }
            // The insert both tests and records the key, so this may be called just once for each
            // key read.
            return !keys.insert(text).second;
        }
    };
    std::vector<Open> stack;
    std::optional<YamlNode> root;
    const auto place = [&](YamlNode node) -> std::optional<FlowFormatException> {
        if (stack.empty()) {
            root = std::move(node);
            return std::nullopt;
        }
        Open& parent = stack.back();
        if (parent.node.kind == YamlNode::Kind::Sequence) {
            parent.node.items.push_back(std::move(node));
        } else if (!parent.key) {
            // Nodes in a mapping alternate between key and value, so with no key pending this one
            // is a key. Only scalar keys are checked for duplicates.
            if (node.kind == YamlNode::Kind::Scalar && parent.has_key(node.text)) {
                const std::string message = "duplicate key '" + node.text + "' at " +
                                            yaml::at(yaml::Mark{node.line, node.column});
                return FlowFormatException("malformed YAML: " + message, Error::parse(message))
                    .At({node.line, node.column});
            }
            parent.key = std::move(node);
        } else {
            parent.node.pairs.emplace_back(std::move(*parent.key), std::move(node));
            // Moving the key out leaves the optional engaged; without the reset the next key would
            // be stored as a value.
            parent.key.reset();
        }
        return std::nullopt;
    };
    for (;;) {
        auto event = parser.Next();
        if (!event) return std::unexpected(std::move(event.error()));
        if (!*event) return root;
        const yaml::Event& e = **event;
        std::optional<FlowFormatException> refused;
        switch (e.kind) {
            case yaml::EventKind::scalar:
                refused = place(YamlNode{YamlNode::Kind::Scalar,
                                         std::string(e.value),
                                         e.plain,
                                         {},
                                         {},
                                         e.start.line,
                                         e.start.column});
                break;
            case yaml::EventKind::sequence_start:
            case yaml::EventKind::mapping_start: {
                const auto kind = e.kind == yaml::EventKind::sequence_start
                                      ? YamlNode::Kind::Sequence
                                      : YamlNode::Kind::Mapping;
                // The container joins its parent at its end event, so its start position has to be
                // recorded now.
                stack.push_back(
                    Open{YamlNode{kind, {}, false, {}, {}, e.start.line, e.start.column},
                         std::nullopt,
                         {}});
                break;
            }
            case yaml::EventKind::sequence_end:
            case yaml::EventKind::mapping_end: {
                YamlNode done = std::move(stack.back().node);
                // Popping first makes the parent the top of the stack, which is where place puts
                // the finished node.
                stack.pop_back();
                refused = place(std::move(done));
                break;
            }
            default:
                break;
        }
        if (refused) return std::unexpected(std::move(*refused));
    }
}

}  // namespace brelk::core
