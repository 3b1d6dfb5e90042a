/*
 * Reads a YAML flow document into a FlowDto in two steps, with a full tree in between. build turns
 * the events of yaml::Reader into YamlNode values using its own stack instead of recursion, and
 * from_tree walks that tree with the functions in readers, which check shapes and convert scalars.
 * Errors travel back as result values, and the first one ends the read. Content comes from the
 * first document in the stream, though later ones are still run through the reader.
 */
#include "yaml_oracle.hpp"

#include <cmath>
#include <iterator>

#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/timestamp_text.hpp"
#include "brelk/yaml_events/events.hpp"

namespace brelk::flow::yaml_oracle {

// An absent text stands for null, while an empty string is a real, empty scalar. The kind is not
// set here, so this relies on a fresh node being a scalar.
YamlNode YamlNode::scalar(std::optional<std::string> text) {
    YamlNode node;
    node.text_ = std::move(text);
    return node;
}

YamlNode YamlNode::sequence() {
    YamlNode node;
    node.kind_ = Kind::sequence;
    return node;
}

YamlNode YamlNode::mapping() {
    YamlNode node;
    node.kind_ = Kind::mapping;
    return node;
}

YamlNode YamlNode::sequence(std::vector<YamlNode> items) {
    YamlNode node = sequence();
    node.items_ = std::move(items);
    return node;
}

YamlNode YamlNode::mapping(std::vector<Pair> pairs) {
    YamlNode node = mapping();
    node.pairs_ = std::move(pairs);
    return node;
}

void YamlNode::push_item(YamlNode item) { items_.push_back(std::move(item)); }

void YamlNode::push_pair(YamlNode key, YamlNode value) {
    pairs_.emplace_back(std::move(key), std::move(value));
}

YamlNode& YamlNode::operator=(YamlNode&& other) noexcept {
    if (this != &other) {
        // The old content moves into a local that is destroyed on leaving the block, after the new
        // content is in place. This also lets other be a descendant of this node: moving a vector
        // keeps its elements where they are, so other stays alive until its last field has been
        // taken.
        YamlNode old(std::move(*this));
        kind_ = other.kind_;
        text_ = std::move(other.text_);
        items_ = std::move(other.items_);
        pairs_ = std::move(other.pairs_);
    }
    return *this;
}

// Children that hold children of their own are moved onto a work list before their parent
// goes, so every destructor that runs sees at most leaves and the teardown never recurses.
YamlNode::~YamlNode() {
    // Ends the teardown for leaves and for nodes whose children were moved away, without building
    // a work list.
    if (items_.empty() && pairs_.empty()) return;
    std::vector<YamlNode> pending;
    const auto has_children = [](const YamlNode& node) {
        return !node.items_.empty() || !node.pairs_.empty();
    };
    // Only children with children of their own go to pending. What clear() then destroys is leaves
    // and emptied nodes, whose destructors return at the first check.
    const auto take_children = [&](YamlNode& node) {
        for (auto& item : node.items_) {
            if (has_children(item)) pending.push_back(std::move(item));
        }
        for (auto& pair : node.pairs_) {
            if (has_children(pair.key)) pending.push_back(std::move(pair.key));
            if (has_children(pair.value)) pending.push_back(std::move(pair.value));
        }
        node.items_.clear();
        node.pairs_.clear();
    };
    take_children(*this);
    while (!pending.empty()) {
        // The node has to leave the vector before its children are taken, because take_children
        // pushes to pending and may reallocate it, which would invalidate a reference to the last
        // element. By the end of the pass node is empty, so its own destructor has nothing to do.
        YamlNode node = std::move(pending.back());
        pending.pop_back();
        take_children(node);
    }
}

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
    // The iterators give the element count up front, so one allocation of the right size is
    // enough. clear() below drops the moved-from elements but keeps the capacity for the next
    // collection at this level.
    std::vector<Item> exact(std::make_move_iterator(gathered.begin()),
                            std::make_move_iterator(gathered.end()));
    gathered.clear();
    return exact;
}

// Gives errors of kind Parse, for text that fails as YAML here, whereas refuse below reports
// well-formed YAML of the wrong shape as an input error.
std::unexpected<Error> malformed(const std::string& reason) {
    return fail(ErrorKind::Parse, "malformed YAML: " + reason);
}

}  // namespace

// For "a: [1, 2]" the mapping opens level 1 and a becomes its waiting key. The sequence opens
// level 2 and gathers 1 and 2. Its end drops back to level 1, where the finished sequence pairs up
// with a, and the mapping's end drops to 0 and makes the mapping the root.
Result<YamlNode> build(std::string_view text) {
    yaml::Reader reader(text);
    std::optional<YamlNode> root;
    std::vector<Open> stack;
    // Counts the open collections. stack.size() can be larger, since closed levels stay for reuse,
    // so the innermost open one is stack[depth - 1] and not stack.back().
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
            // In a mapping, nodes arrive as key, value, key, value. With no key waiting, this node
            // must be a key, and it may be a collection at this point; check_key refuses that
            // later.
            parent.key = std::move(node);
        } else {
            parent.pairs.emplace_back(std::move(*parent.key), std::move(node));
            // Moving out of an optional leaves it engaged, so without the reset the next key would
            // be taken for a value.
            parent.key.reset();
        }
    };

    for (;;) {
        auto event = reader.next();
        // This also applies to documents after the first, so a syntax error there still fails the
        // whole read.
        if (!event) return malformed(event.error().message);
        switch (event->kind) {
            case yaml::EventKind::stream_end:
                // No node was placed, for instance because the stream holds no document.
                if (!root) return fail(ErrorKind::Parse, "document is empty.");
                return std::move(*root);
            case yaml::EventKind::document_start:
                in_first_document = ++documents == 1;
                break;
            case yaml::EventKind::document_end:
                in_first_document = false;
                break;
            case yaml::EventKind::alias:
                // Refused wherever it occurs, since this case does not look at in_first_document.
                return malformed("YAML aliases are not supported.");
            case yaml::EventKind::scalar:
                if (in_first_document) {
                    // Only an unquoted scalar can be null, so a quoted "null" remains text,
                    // matching how the writer quotes it.
                    const bool null = event->plain && yaml::is_null_plain(event->value);
                    place(YamlNode::scalar(
                        null ? std::nullopt
                             : std::optional<std::string>(std::string(event->value))));
                }
                break;
            case yaml::EventKind::sequence_start:
            case yaml::EventKind::mapping_start:
                if (in_first_document) {
                    // Checked before the level is opened, so at most max_depth collections are
                    // open at once.
                    if (depth >= yaml::max_depth) return malformed(yaml::too_deep(event->start));
                    // Adds a level only when this depth is reached for the first time. Otherwise
                    // the level left by an earlier collection is used again, and its sequence flag
                    // must be overwritten.
                    if (depth == stack.size()) stack.emplace_back();
                    stack[depth++].sequence = event->kind == yaml::EventKind::sequence_start;
                }
                break;
            case yaml::EventKind::sequence_end:
            case yaml::EventKind::mapping_end:
                if (in_first_document) {
                    // The depth drops first so that place finds the parent rather than the
                    // collection being closed. The reference stays valid because place does not
                    // grow the stack.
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

namespace readers {

using Pair = YamlNode::Pair;

std::unexpected<Error> refuse(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

// Every key of a read mapping must be a non-null scalar.
Status check_key(const Pair& pair) {
    if (!pair.key.is_scalar() || pair.key.is_null()) return refuse("mapping keys must be scalars.");
    return {};
}

// Call this after check_key has passed, because a null key has no text to dereference.
std::string_view key_of(const Pair& pair) { return *pair.key.text(); }

// A scalar value: its text, or absent for null.
Result<std::optional<std::string>> scalar(const YamlNode& value, std::string_view label) {
    if (!value.is_scalar()) return refuse("'" + std::string(label) + "' must be a scalar.");
    return value.text();
}

// A scalar whose null gives the empty text.
Status text_field(const YamlNode& value, std::string_view label, std::string& out) {
    auto text = scalar(value, label);
    if (!text) return std::unexpected(text.error());
    out = text->value_or("");
    return {};
}

Result<ParameterMap> scalar_map(const YamlNode& value, std::string_view not_mapping,
                                std::string_view value_label) {
    if (value.kind() != YamlNode::Kind::mapping) return refuse(std::string(not_mapping));
    ParameterMap map;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        auto text = scalar(pair.value, value_label);
        if (!text) return std::unexpected(text.error());
        // Null values are kept as entries without text, not dropped. If a key comes twice, the
        // later value replaces the earlier one.
        map.insert_or_assign(std::string(key_of(pair)), std::move(*text));
    }
    return map;
}

Result<Timestamp> timestamp(const YamlNode& value, std::string_view key) {
    auto text = scalar(value, key);
    if (!text) return std::unexpected(text.error());
    std::optional<Timestamp> t;
    // A null skips the parser and leaves t empty, so it is refused with the same message as
    // unreadable text.
    if (*text) t = timestamp_text::parse(**text);
    if (!t) return refuse("'" + std::string(key) + "' is not a valid timestamp.");
    return *t;
}

Result<UiDto> ui(const YamlNode& value, const std::string& node_id) {
    if (value.kind() != YamlNode::Kind::mapping) return refuse("'ui' must be a mapping.");
    UiDto ui;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        // Other keys are ignored whatever their value, though the key itself has already been
        // checked. An axis that is not given keeps the initial value from UiDto.
        if (key != "x" && key != "y") continue;
        auto text = scalar(pair.value, key);
        if (!text) return std::unexpected(text.error());
        const auto number = *text ? number_text::parse_double(**text) : std::nullopt;
        if (!number)
            return refuse("node '" + node_id + "': ui." + std::string(key) + " is not a number.");
        // Kept apart from the parse failure so that a non-finite number gets its own message, the
        // same wording the writer uses when it refuses one.
        if (!std::isfinite(*number))
            return refuse("node '" + node_id + "': ui coordinates must be finite.");
        (key == "x" ? ui.x : ui.y) = *number;
    }
    return ui;
}

Result<NodeDto> node(const YamlNode& value) {
    if (value.kind() != YamlNode::Kind::mapping) return refuse("each node must be a mapping.");
    NodeDto node;
    const YamlNode* ui_value = nullptr;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        Status ok;
        if (key == "id") {
            ok = text_field(pair.value, key, node.id);
        } else if (key == "typeId") {
            ok = text_field(pair.value, key, node.typeId);
        } else if (key == "parameters") {
            auto map = scalar_map(pair.value, "'parameters' must be a mapping.", "parameter value");
            if (!map) return std::unexpected(map.error());
            node.parameters = std::move(*map);
        } else if (key == "ui") {
            // Kept for after the loop because the error messages name the node and id may come
            // after ui. For {ui: {x: q}, id: a} the message then says node 'a' instead of node ''.
            // If ui is repeated, only the last one is read.
            ui_value = &pair.value;
        }
        if (!ok) return std::unexpected(ok.error());
    }
    if (ui_value) {
        auto position = ui(*ui_value, node.id);
        if (!position) return std::unexpected(position.error());
        node.ui = *position;
    }
    return node;
}

Result<ConnectionDto> connection(const YamlNode& value) {
    if (value.kind() != YamlNode::Kind::mapping)
        return refuse("each connection must be a mapping.");
    ConnectionDto c;
    const YamlNode* capacity = nullptr;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        // Selects the target member for the text keys, so they share one read and one error path.
        // A null pointer means the key is either capacity or one to ignore.
        std::string* field = key == "id"         ? &c.id
                             : key == "fromNode" ? &c.fromNode
                             : key == "fromPort" ? &c.fromPort
                             : key == "toNode"   ? &c.toNode
                             : key == "toPort"   ? &c.toPort
                                                 : nullptr;
        if (field) {
            if (auto ok = text_field(pair.value, key, *field); !ok)
                return std::unexpected(ok.error());
        } else if (key == "capacity") {
            capacity = &pair.value;
        }
    }
    // Delayed like a node's ui, so that the message can name the connection even if its id comes
    // last. A null capacity is refused as not an integer; to have none, the key must be left out.
    if (capacity) {
        auto text = scalar(*capacity, "capacity");
        if (!text) return std::unexpected(text.error());
        const auto number = *text ? number_text::parse_int32(**text) : std::nullopt;
        if (!number) return refuse("connection '" + c.id + "': capacity is not an integer.");
        c.capacity = *number;
    }
    return c;
}

// Item is named by the caller, as it cannot be deduced from the arguments, while the type of
// read_item can. The first bad item ends the read and the items gathered so far are dropped.
template <class Item, class ReadItem>
Result<std::vector<Item>> sequence(const YamlNode& value, std::string_view not_sequence,
                                   ReadItem read_item) {
    if (value.kind() != YamlNode::Kind::sequence) return refuse(std::string(not_sequence));
    std::vector<Item> items;
    items.reserve(value.items().size());
    for (const YamlNode& item : value.items()) {
        auto read = read_item(item);
        if (!read) return std::unexpected(read.error());
        items.push_back(std::move(*read));
    }
    return items;
}

}  // namespace readers

// Fields are read in the order they appear in the text, so with several faults the earliest
// top-level key decides the message. Unknown keys are skipped without looking at their values, and
// missing ones leave their fields as FlowDto starts them.
Result<FlowDto> from_tree(const YamlNode& root) {
    using namespace readers;
    if (root.kind() != YamlNode::Kind::mapping) return refuse("root must be a mapping.");
    FlowDto dto;
    for (const Pair& pair : root.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        // Here a null leaves the field without text, where text_field would turn it into an empty
        // string, so name: null and name: "" stay different.
        std::optional<std::string>* text = key == "schemaVersion" ? &dto.schemaVersion
                                           : key == "id"          ? &dto.id
                                           : key == "name"        ? &dto.name
                                           : key == "description" ? &dto.description
                                                                  : nullptr;
        if (text) {
            auto value = scalar(pair.value, key);
            if (!value) return std::unexpected(value.error());
            *text = std::move(*value);
        } else if (key == "createdAt" || key == "modifiedAt") {
            auto t = timestamp(pair.value, key);
            if (!t) return std::unexpected(t.error());
            (key == "createdAt" ? dto.createdAt : dto.modifiedAt) = *t;
        } else if (key == "variables") {
            auto map = scalar_map(pair.value, "'variables' must be a mapping.", "variable value");
            if (!map) return std::unexpected(map.error());
            dto.variables = std::move(*map);
        } else if (key == "nodes") {
            auto nodes = sequence<NodeDto>(pair.value, "'nodes' must be a sequence.", node);
            if (!nodes) return std::unexpected(nodes.error());
            dto.nodes = std::move(*nodes);
        } else if (key == "connections") {
            auto connections = sequence<ConnectionDto>(
                pair.value, "'connections' must be a sequence.", connection);
            if (!connections) return std::unexpected(connections.error());
            dto.connections = std::move(*connections);
        }
    }
    return dto;
}

// The tree lives only for this call. That is enough because the readers copy texts out of it into
// owned strings, so the returned FlowDto does not depend on it.
Result<FlowDto> read(std::string_view text) {
    auto root = build(text);
    if (!root) return std::unexpected(root.error());
    return from_tree(*root);
}

}  // namespace brelk::flow::yaml_oracle
