#include "yaml_tree.hpp"

#include <optional>
#include <vector>

#include "brelk/yaml_events/events.hpp"

namespace brelk::flow::yaml_tree {
namespace {

// An open collection and, for a mapping, the key waiting for its value.
struct Open {
    YamlNode node;
    std::optional<YamlNode> key;
};

std::unexpected<Error> malformed(const std::string& reason) {
    return fail(ErrorKind::Parse, "malformed YAML: " + reason);
}

}  // namespace

Result<YamlNode> build(std::string_view text) {
    yaml::Reader reader(text);
    std::optional<YamlNode> root;
    std::vector<Open> stack;
    int documents = 0;
    bool in_first_document = false;

    // Places a finished node into its parent, or makes it the root.
    const auto place = [&](YamlNode node) {
        if (stack.empty()) {
            root = std::move(node);
            return;
        }
        Open& parent = stack.back();
        if (parent.node.kind() == YamlNode::Kind::sequence) {
            parent.node.push_item(std::move(node));
        } else if (!parent.key) {
            parent.key = std::move(node);
        } else {
            parent.node.push_pair(std::move(*parent.key), std::move(node));
            parent.key.reset();
        }
    };

    for (;;) {
        auto event = reader.next();
        if (!event) return malformed(event.error().message);
        switch (event->kind) {
            case yaml::EventKind::stream_end:
                if (!root) return fail(ErrorKind::Parse, "document is empty.");
                return std::move(*root);
            case yaml::EventKind::document_start:
                in_first_document = ++documents == 1;
                break;
            case yaml::EventKind::document_end:
                in_first_document = false;
                break;
            case yaml::EventKind::alias:
                return malformed("YAML aliases are not supported.");
            case yaml::EventKind::scalar:
                if (in_first_document) {
                    const bool null = event->plain && yaml::is_null_plain(event->value);
                    place(YamlNode::scalar(null ? std::nullopt
                                                : std::optional<std::string>(std::string(event->value))));
                }
                break;
            case yaml::EventKind::sequence_start:
            case yaml::EventKind::mapping_start:
                if (in_first_document) {
                    if (stack.size() >= yaml::max_depth) return malformed(yaml::too_deep(event->start));
                    stack.push_back(Open{event->kind == yaml::EventKind::sequence_start ? YamlNode::sequence()
                                                                                         : YamlNode::mapping(),
                                         std::nullopt});
                }
                break;
            case yaml::EventKind::sequence_end:
            case yaml::EventKind::mapping_end:
                if (in_first_document) {
                    YamlNode done = std::move(stack.back().node);
                    stack.pop_back();
                    place(std::move(done));
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace brelk::flow::yaml_tree
