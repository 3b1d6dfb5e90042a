/*
 * Builds a YamlNode tree from the first document of a YAML text, using libyaml's event stream.
 * feed hands the text to the parser in small pieces and stops it when bracket nesting gets too
 * deep. build pulls one event at a time, keeps the open collections on a stack and places each
 * finished node into its parent. Aliases are refused, and later documents are parsed but add
 * nothing to the tree.
 */
#include "yaml_tree.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace brelk::flow::yaml_tree {
namespace {

struct ParserDeleter {
    void operator()(yaml_parser_t* p) const {
        // Frees what the parser holds inside; the struct itself came from new and is deleted
        // separately.
        yaml_parser_delete(p);
        delete p;
    }
};
using Parser = std::unique_ptr<yaml_parser_t, ParserDeleter>;

// Frees the event whatever path leaves the loop body.
class Event {
  public:
    Event() = default;
    // A copy would share the event's buffers, and both destructors would free them.
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (filled_) yaml_event_delete(&event_);
    }
    bool next(yaml_parser_t& parser) {
        // The parser overwrites the event, so the previous one is released first. After a failed
        // parse filled_ is false and the destructor leaves the event alone.
        if (filled_) yaml_event_delete(&event_);
        filled_ = yaml_parser_parse(&parser, &event_) != 0;
        return filled_;
    }
    const yaml_event_t& operator*() const { return event_; }
    const yaml_event_t* operator->() const { return &event_; }

  private:
    yaml_event_t event_{};
    bool filled_ = false;
};

std::string at(const yaml_mark_t& mark) {
    return "line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::unexpected<Error> parser_error(const yaml_parser_t& parser) {
    std::string message = "malformed YAML: ";
    const std::string problem = parser.problem ? parser.problem : "unknown error";
    // Reader errors concern the raw bytes and carry a byte offset; the other kinds carry marks
    // with line and column.
    if (parser.error == YAML_READER_ERROR) {
        message += problem + " at byte " + std::to_string(parser.problem_offset);
    } else {
        if (parser.context)
            message += std::string(parser.context) + " at " + at(parser.context_mark) + ": ";
        message += problem + " at " + at(parser.problem_mark);
    }
    return std::unexpected(Error::parse(std::move(message)));
}

// Nesting deeper than this is refused. The parser's scanner costs time in proportion to
// the flow nesting for every token it reads, so deep nesting is stopped while the text is
// fed in, before the scanner reads ahead through it.
constexpr std::size_t max_depth = 127;
// Small pieces make the parser call feed often, and the nesting check runs just there. At most
// this many bytes enter between two checks.
constexpr std::size_t feed_chunk = 256;

std::string too_deep(const yaml_mark_t& mark) {
    return "malformed YAML: more than " + std::to_string(max_depth) + " nested levels at " +
           at(mark);
}

// libyaml keeps a raw pointer to this object, so it must stay in place while the parser runs. It
// also points back at that parser, so that feed can see its current nesting.
struct Feed {
    std::string_view text;
    std::size_t offset = 0;
    yaml_parser_t* parser = nullptr;
    std::optional<std::string> refused;
};

// Follows libyaml's read handler contract: 0 aborts the parse, 1 means success, and success with
// zero bytes marks the end of the input.
int feed(void* data, unsigned char* buffer, std::size_t size, std::size_t* size_read) {
    auto& f = *static_cast<Feed*>(data);
    // flow_level counts nested brackets and braces only; nesting by indentation is limited by the
    // stack check in build.
    if (f.parser->flow_level > static_cast<int>(max_depth)) {
        f.refused = too_deep(f.parser->mark);
        return 0;
    }
    // offset never passes the text size, so the subtraction cannot wrap; at the end n is 0.
    const std::size_t n = std::min({size, feed_chunk, f.text.size() - f.offset});
    std::memcpy(buffer, f.text.data() + f.offset, n);
    f.offset += n;
    *size_read = n;
    return 1;
}

// The match is exact: "nUll" remains text. An empty plain scalar, as after "key:", is null.
bool is_null_plain(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// An open collection and, for a mapping, the key waiting for its value.
struct Open {
    YamlNode node;
    // Holds a whole node, since a YAML key may itself be a sequence or mapping.
    std::optional<YamlNode> key;
};

}  // namespace

Result<YamlNode> build(std::string_view text) {
    Parser parser(new yaml_parser_t{});
    if (!yaml_parser_initialize(parser.get()))
        return fail(ErrorKind::Internal, "malformed YAML: out of memory");
    yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
    Feed input{text, 0, parser.get(), std::nullopt};
    yaml_parser_set_input(parser.get(), feed, &input);

    std::optional<YamlNode> root;
    std::vector<Open> stack;
    int documents = 0;
    bool in_first_document = false;

    // Places a finished node into its parent, or makes it the root.
    const auto place = [&](YamlNode node) {
        // With no collection open, the node is the whole document.
        if (stack.empty()) {
            root = std::move(node);
            return;
        }
        Open& parent = stack.back();
        if (parent.node.kind() == YamlNode::Kind::sequence) {
            parent.node.push_item(std::move(node));
        } else if (!parent.key) {
            // Nodes reach a mapping as key, value, key, value. For "a: 1" the scalar "a" waits
            // here, then "1" completes the pair and clears the key for the next one.
            parent.key = std::move(node);
        } else {
            parent.node.push_pair(std::move(*parent.key), std::move(node));
            parent.key.reset();
        }
    };

    Event event;
    for (;;) {
        if (!event.next(*parser)) {
            // A refusal in feed also surfaces as a failed parse, so its message is used before the
            // parser's general one.
            if (input.refused) return fail(ErrorKind::Parse, *input.refused);
            return parser_error(*parser);
        }
        switch (event->type) {
            case YAML_STREAM_END_EVENT:
                if (!root) return fail(ErrorKind::Parse, "document is empty.");
                return std::move(*root);
            case YAML_DOCUMENT_START_EVENT:
                // Later documents still run through the parser, so a syntax error or an alias in
                // them fails the build.
                in_first_document = ++documents == 1;
                break;
            case YAML_DOCUMENT_END_EVENT:
                in_first_document = false;
                break;
            case YAML_ALIAS_EVENT:
                return fail(ErrorKind::Parse, "malformed YAML: YAML aliases are not supported.");
            case YAML_SCALAR_EVENT:
                if (in_first_document) {
                    const auto& s = event->data.scalar;
                    // Built with the explicit length, because a scalar may contain NUL bytes.
                    std::string value(reinterpret_cast<const char*>(s.value), s.length);
                    // Only unquoted scalars can be null; a quoted "null" or "" stays text.
                    const bool null = s.style == YAML_PLAIN_SCALAR_STYLE && is_null_plain(value);
                    place(YamlNode::scalar(null ? std::nullopt
                                                : std::optional<std::string>(std::move(value))));
                }
                break;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                if (in_first_document) {
                    // Checked before the push, so 127 open collections are accepted and the 128th
                    // is refused.
                    if (stack.size() >= max_depth)
                        return fail(ErrorKind::Parse, too_deep(event->start_mark));
                    stack.push_back(Open{event->type == YAML_SEQUENCE_START_EVENT
                                             ? YamlNode::sequence()
                                             : YamlNode::mapping(),
                                         std::nullopt});
                }
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (in_first_document) {
                    YamlNode done = std::move(stack.back().node);
                    // The collection must leave the stack before place runs, or it would be taken
                    // for its own parent.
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
