#include "script_tree.hpp"

#include <optional>

#include "brelk/yaml_events/events.hpp"

namespace brelk::uia::script_tree {
namespace {

struct Open {
    Node node;
    std::optional<Node> key;
};

}  // namespace

std::variant<Node, Empty, Refusal> build(std::string_view text) {
    yaml::Reader reader(text);
    std::optional<Node> root;
    std::vector<Open> stack;
    int documents = 0;

    const auto place = [&](Node node) {
        if (stack.empty()) {
            root = std::move(node);
            return;
        }
        Open& parent = stack.back();
        if (parent.node.kind == Node::Kind::sequence) {
            parent.node.items.push_back(std::move(node));
        } else if (!parent.key) {
            parent.key = std::move(node);
        } else {
            parent.node.entries.push_back(Entry{std::move(*parent.key), std::move(node)});
            parent.key.reset();
        }
    };

    for (;;) {
        auto event = reader.next();
        if (!event)
            return Refusal{event.error().mark.line, "invalid YAML: " + event.error().message};
        switch (event->kind) {
            case yaml::EventKind::stream_end:
                if (!root || (root->is_scalar() && root->null)) return Empty{};
                return std::move(*root);
            case yaml::EventKind::document_start:
                if (++documents > 1)
                    return Refusal{event->start.line,
                                   "multiple YAML documents ('---' separators) are not supported; "
                                   "use a single "
                                   "document"};
                break;
            case yaml::EventKind::alias:
                return Refusal{event->start.line, "invalid YAML: aliases are not supported"};
            case yaml::EventKind::scalar: {
                Node node;
                node.line = event->start.line;
                node.null = event->plain && yaml::is_null_plain(event->value);
                if (!node.null) node.text = std::string(event->value);
                place(std::move(node));
                break;
            }
            case yaml::EventKind::sequence_start:
            case yaml::EventKind::mapping_start: {
                if (stack.size() >= yaml::max_depth)
                    return Refusal{event->start.line,
                                   "invalid YAML: " + yaml::too_deep(event->start)};
                Node node;
                node.kind = event->kind == yaml::EventKind::sequence_start ? Node::Kind::sequence
                                                                           : Node::Kind::mapping;
                node.null = false;
                node.line = event->start.line;
                stack.push_back(Open{std::move(node), std::nullopt});
                break;
            }
            case yaml::EventKind::sequence_end:
            case yaml::EventKind::mapping_end: {
                Node done = std::move(stack.back().node);
                stack.pop_back();
                place(std::move(done));
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace brelk::uia::script_tree
