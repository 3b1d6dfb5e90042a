#include "yaml_tree.hpp"

#include <iterator>
#include <optional>
#include <vector>

#include "brelk/yaml_events/events.hpp"

namespace brelk::flow::yaml_tree {
namespace {

// An open collection: its children so far and, for a mapping, the key waiting for its value.
// The levels of the stack are kept once closed, so a level's children gather in room the
// collections before it at that depth grew, and a closed collection is moved into room of
// its exact size once.
struct Open {
    bool sequence = false;
    std::vector<YamlNode> items;
    std::vector<YamlNode::Pair> pairs;
    std::optional<YamlNode> key;
};

template <class Item>
std::vector<Item> take_exact(std::vector<Item>& gathered) {
    std::vector<Item> exact(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
    gathered.clear();
    return exact;
}

std::unexpected<Error> malformed(const std::string& reason) {
    return fail(ErrorKind::Parse, "malformed YAML: " + reason);
}

}  // namespace

Result<YamlNode> build(std::string_view text) {
    yaml::Reader reader(text);
    std::optional<YamlNode> root;
    std::vector<Open> stack;
    std::size_t depth = 0;
    int documents = 0;
    bool in_first_document = false;

    // Places a finished node into its parent, or makes it the root.
    const auto place = [&](YamlNode node) {
        if (depth == 0) {
            root = std::move(node);
            return;
        }
        Open& parent = stack[depth - 1];
        if (parent.sequence) {
            parent.items.push_back(std::move(node));
        } else if (!parent.key) {
            parent.key = std::move(node);
        } else {
            parent.pairs.emplace_back(std::move(*parent.key), std::move(node));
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
                    if (depth >= yaml::max_depth) return malformed(yaml::too_deep(event->start));
                    if (depth == stack.size()) stack.emplace_back();
                    stack[depth++].sequence = event->kind == yaml::EventKind::sequence_start;
                }
                break;
            case yaml::EventKind::sequence_end:
            case yaml::EventKind::mapping_end:
                if (in_first_document) {
                    Open& done = stack[--depth];
                    done.key.reset();
                    place(done.sequence ? YamlNode::sequence(take_exact(done.items))
                                        : YamlNode::mapping(take_exact(done.pairs)));
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace brelk::flow::yaml_tree
