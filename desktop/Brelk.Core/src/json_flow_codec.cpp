/*
 * Reads flow JSON into a FlowDto in one pass over parser events, and writes a FlowDto back as
 * indented JSON. While reading, Builder keeps a stack with a frame for each open object or array;
 * the top frame says which Slot the next value must fill, and that slot decides whether the value
 * is stored, ignored or refused. Records under construction sit in one holder per kind and move to
 * their parent when they close. Unknown keys are dropped on reading, so they do not come back on
 * writing. Writer places commas and indentation from its own stack of open containers.
 */
#include "brelk/core/json_flow_codec.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "brelk/common/json_escape.hpp"
#include "brelk/core/shortest_number.hpp"

namespace brelk::core::JsonFlowCodec {
namespace {

// Objects and arrays count together, also those under unknown keys: level 64 is accepted and level
// 65 is refused.
constexpr int kMaxDepth = 64;

// What the value at the current place must be.
enum class Slot {
    Skip,        // an unknown key's value, whatever it holds
    Root,        // the flow object
    Text,        // a text or null
    Timestamp,   // a date-time text
    TextMap,     // an object of texts or nulls, or null
    MapValue,    // one value of such an object
    NodeList,    // an array of node objects, or null
    Node,        // one node object
    Ui,          // a ui object, or null
    Coordinate,  // a number
    ConnectionList,
    Connection,
    Capacity,  // an integer or null
};

// Fills a FlowDto from the parser's events, refusing values of the wrong JSON type.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Stays empty when the text is the literal null. Otherwise it is set as the root object opens,
    // before a key can write to it.
    std::optional<FlowDto> result;
    std::optional<std::string> problem;
    // A null inside the node or connection list: well-formed JSON, refused once read.
    std::optional<std::string> null_entry;

    bool null() override { return value(JsonValue::Null); }
    bool boolean(bool) override { return value(JsonValue::Other); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v), v); }
    // The parser reports non-negative integers here. One above the signed 64-bit maximum passes on
    // only its double: 9223372036854775808 can still be a coordinate, but as a capacity it is
    // refused for want of an integer.
    bool number_unsigned(number_unsigned_t v) override {
        return number(static_cast<double>(v),
                      v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())
                          ? std::nullopt
                          : std::optional<std::int64_t>(static_cast<std::int64_t>(v)));
    }
    // No integer is passed on, so a capacity written as 4.0 is refused although its value is
    // whole.
    bool number_float(number_float_t v, const string_t&) override {
        return number(v, std::nullopt);
    }
    bool binary(binary_t&) override { return value(JsonValue::Other); }
    bool string(string_t& s) override {
        // Points at the parser's own string, so it is good only during this event; value() takes
        // what it needs before returning.
        text_ = &s;
        return value(JsonValue::String);
    }

    bool start_object(std::size_t) override {
        if (++depth_ > kMaxDepth)
            return fail("more than " + std::to_string(kMaxDepth) + " nested levels.");
        // Read before the new frame is pushed; afterwards current() would describe the first
        // member instead of this object.
        const Slot slot = current();
        Frame frame{slot, true, Slot::Skip, {}};
        switch (slot) {
            case Slot::Skip:
                break;
            case Slot::Root:
                result.emplace();
                break;
            case Slot::TextMap:
                // A fresh map makes a repeated "variables" or "parameters" key replace the earlier
                // map instead of adding to it.
                map_ = TextMap{};
                break;
            case Slot::Node:
                node_ = NodeDto{};
                break;
            case Slot::Ui:
                ui_ = UiDto{};
                break;
            case Slot::Connection:
                connection_ = ConnectionDto{};
                break;
            default:
                return wrong(slot);
        }
        frames_.push_back(std::move(frame));
        return true;
    }

    bool key(string_t& k) override {
        Frame& f = frames_.back();
        f.key = k;
        // Fixes what the coming value must be. The parser reports a key only directly inside an
        // object, so the top frame is that object.
        f.next = slot_of_key(f.slot, k);
        return true;
    }

    bool end_object() override {
        --depth_;
        const Slot slot = frames_.back().slot;
        // Popped before storing, because store_map() picks its target from the top frame, which
        // must be the parent by then.
        frames_.pop_back();
        switch (slot) {
            case Slot::TextMap:
                store_map(std::make_shared<const TextMap>(std::move(*map_)));
                break;
            case Slot::Node:
                nodes_.push_back(std::move(*node_));
                break;
            case Slot::Ui:
                node_->Ui = *ui_;
                break;
            case Slot::Connection:
                connections_.push_back(std::move(*connection_));
                break;
            default:
                break;
        }
        return true;
    }

    bool start_array(std::size_t) override {
        if (++depth_ > kMaxDepth)
            return fail("more than " + std::to_string(kMaxDepth) + " nested levels.");
        const Slot slot = current();
        if (slot == Slot::NodeList) {
            // If an earlier list under the same key has closed, this vector was moved from.
            // Clearing brings it back to a known empty state, and the later list then replaces the
            // earlier one.
            nodes_.clear();
            frames_.push_back(Frame{slot, false, Slot::Node, {}});
        } else if (slot == Slot::ConnectionList) {
            connections_.clear();
            frames_.push_back(Frame{slot, false, Slot::Connection, {}});
        } else if (slot == Slot::Skip) {
            frames_.push_back(Frame{slot, false, Slot::Skip, {}});
        } else {
            return wrong(slot);
        }
        return true;
    }

    bool end_array() override {
        --depth_;
        const Slot slot = frames_.back().slot;
        frames_.pop_back();
        if (slot == Slot::NodeList) result->Nodes = MakeList(std::move(nodes_));
        if (slot == Slot::ConnectionList) result->Connections = MakeList(std::move(connections_));
        return true;
    }

    // Called by the parser for errors it finds itself. When a handler refuses a value by returning
    // false, the parse ends without coming here, and the handler's message stands.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        if (!problem) problem = ex.what();
        return false;
    }

  private:
    enum class JsonValue { Null, String, Other };

    struct Frame {
        Slot slot;
        bool object;
        Slot next;  // the slot of the value that comes next
        std::string key;
    };

    // With no frame open, the value is the document itself. Inside an array "next" keeps its first
    // setting, so all elements get the same slot; inside an object key() sets it anew before each
    // value.
    Slot current() const { return frames_.empty() ? Slot::Root : frames_.back().next; }
    const std::string& key_name() const { return frames_.back().key; }

    // Names match exactly and depend on the object they stand in: "id" is a text in the root, a
    // node or a connection, but is skipped in a ui object. Names inside a skipped object give Skip
    // again, which keeps a whole unknown subtree out of the result.
    static Slot slot_of_key(Slot object, std::string_view k) {
        switch (object) {
            case Slot::Root:
                if (k == "schemaVersion" || k == "id" || k == "name" || k == "description")
                    return Slot::Text;
                if (k == "createdAt" || k == "modifiedAt") return Slot::Timestamp;
                if (k == "variables") return Slot::TextMap;
                if (k == "nodes") return Slot::NodeList;
                if (k == "connections") return Slot::ConnectionList;
                return Slot::Skip;
            case Slot::TextMap:
                return Slot::MapValue;
            case Slot::Node:
                if (k == "id" || k == "typeId") return Slot::Text;
                if (k == "parameters") return Slot::TextMap;
                if (k == "ui") return Slot::Ui;
                return Slot::Skip;
            case Slot::Ui:
                return k == "x" || k == "y" ? Slot::Coordinate : Slot::Skip;
            case Slot::Connection:
                if (k == "id" || k == "fromNode" || k == "fromPort" || k == "toNode" ||
                    k == "toPort")
                    return Slot::Text;
                if (k == "capacity") return Slot::Capacity;
                return Slot::Skip;
            default:
                return Slot::Skip;
        }
    }

    // Keeps the first message and gives false, so a handler can return the call directly and
    // thereby stop the parse.
    bool fail(std::string message) {
        if (!problem) problem = std::move(message);
        return false;
    }

    std::string where() const {
        return frames_.empty() ? std::string("the document") : "'" + key_name() + "'";
    }

    bool wrong(Slot slot) {
        switch (slot) {
            case Slot::Root:
                return fail("the document must be an object.");
            case Slot::Text:
                return fail("the value of " + where() + " must be a string or null.");
            case Slot::Timestamp:
                return fail("the value of " + where() + " must be a date-time string.");
            case Slot::TextMap:
                return fail("the value of " + where() + " must be an object or null.");
            case Slot::MapValue:
                return fail("the value of " + where() + " must be a string or null.");
            case Slot::NodeList:
            case Slot::ConnectionList:
                return fail("the value of " + where() + " must be an array or null.");
            case Slot::Node:
                return fail("each node must be a mapping.");
            case Slot::Connection:
                return fail("each connection must be a mapping.");
            case Slot::Ui:
                return fail("the value of 'ui' must be an object or null.");
            case Slot::Coordinate:
                return fail("the value of " + where() + " must be a number.");
            case Slot::Capacity:
                return fail("the value of 'capacity' must be a 32-bit integer or null.");
            case Slot::Skip:
                return true;
        }
        return false;
    }

    // The top frame is the map's owner for both callers: end_object() has already popped the map's
    // own frame, and value() handles a null without pushing one.
    void store_map(SharedTextMap map) {
        Frame& parent = frames_.back();
        if (parent.slot == Slot::Root) {
            result->Variables = std::move(map);
        } else {
            node_->Parameters = std::move(map);
        }
    }

    // The last choice in each chain takes whatever key is left: description, typeId and toPort. A
    // new key that slot_of_key() maps to Text needs a branch here, or its value would land in one
    // of these fields.
    void store_text(std::optional<std::string> text) {
        Frame& f = frames_.back();
        const std::string& k = f.key;
        if (f.slot == Slot::Root) {
            auto& field = k == "schemaVersion" ? result->SchemaVersion
                          : k == "id"          ? result->Id
                          : k == "name"        ? result->Name
                                               : result->Description;
            // A null root text becomes an empty optional, which Write() leaves out. In nodes and
            // connections a null becomes an empty text instead, and that is written.
            field = std::move(text);
        } else if (f.slot == Slot::Node) {
            (k == "id" ? node_->Id : node_->TypeId) = text.value_or("");
        } else {
            std::string* field = k == "id"         ? &connection_->Id
                                 : k == "fromNode" ? &connection_->FromNode
                                 : k == "fromPort" ? &connection_->FromPort
                                 : k == "toNode"   ? &connection_->ToNode
                                                   : &connection_->ToPort;
            *field = text.value_or("");
        }
    }

    // Takes nulls, texts, booleans and binary values. Numbers go through number() and containers
    // through the start handlers, so each slot's rules are spread over these three places.
    bool value(JsonValue kind) {
        const Slot slot = current();
        switch (slot) {
            case Slot::Skip:
                return true;
            case Slot::Root:
                if (kind == JsonValue::Null) return true;  // the literal null: no record
                return wrong(slot);
            case Slot::Text:
            case Slot::MapValue:
                if (kind == JsonValue::Other) return wrong(slot);
                if (slot == Slot::MapValue) {
                    // A repeated key keeps its last value. Null is stored as an entry without
                    // text, so {"a": null} differs from an empty map and Write() gives the null
                    // back.
                    map_->insert_or_assign(key_name(), kind == JsonValue::Null
                                                           ? std::nullopt
                                                           : std::optional<std::string>(*text_));
                } else {
                    store_text(kind == JsonValue::Null ? std::nullopt
                                                       : std::optional<std::string>(*text_));
                }
                return true;
            case Slot::Timestamp: {
                // Null is refused along with text that does not parse, unlike in the other root
                // fields, where null is allowed.
                const auto at =
                    kind == JsonValue::String ? DateTimeOffset::Parse(*text_) : std::nullopt;
                if (!at) return wrong(slot);
                (key_name() == "createdAt" ? result->CreatedAt : result->ModifiedAt) = *at;
                return true;
            }
            case Slot::TextMap:
            case Slot::NodeList:
            case Slot::ConnectionList:
            case Slot::Ui:
            case Slot::Capacity:
                if (kind != JsonValue::Null) return wrong(slot);
                // null leaves the property absent
                if (slot == Slot::TextMap) {
                    store_map(nullptr);
                } else if (slot == Slot::NodeList) {
                    result->Nodes = nullptr;
                } else if (slot == Slot::ConnectionList) {
                    result->Connections = nullptr;
                } else if (slot == Slot::Ui) {
                    node_->Ui.reset();
                } else {
                    connection_->Capacity.reset();
                }
                return true;
            case Slot::Node:
            case Slot::Connection:
                if (kind != JsonValue::Null) return wrong(slot);
                // The parse goes on, so a syntax error or a wrong type further along is reported
                // in place of the null. Of several null entries the first is kept.
                if (!null_entry) {
                    null_entry = slot == Slot::Node ? "each node must be a mapping."
                                                    : "each connection must be a mapping.";
                }
                return true;
            default:
                return wrong(slot);
        }
    }

    bool number(double v, std::optional<std::int64_t> integer) {
        const Slot slot = current();
        if (slot == Slot::Skip) return true;
        if (slot == Slot::Coordinate) {
            (key_name() == "x" ? ui_->X : ui_->Y) = v;
            return true;
        }
        // A capacity needs an exact integer in the 32-bit range: 2147483647 is stored, while
        // 2147483648 falls through to the refusal, as does a number with a fraction. The range is
        // checked before the narrowing cast, which could otherwise change the value unnoticed.
        if (slot == Slot::Capacity && integer &&
            *integer >= std::numeric_limits<std::int32_t>::min() &&
            *integer <= std::numeric_limits<std::int32_t>::max()) {
            connection_->Capacity = static_cast<std::int32_t>(*integer);
            return true;
        }
        return wrong(slot);
    }

    // Holds the path from the root to the current place, the innermost container last; empty
    // before the root opens and after it closes.
    std::vector<Frame> frames_;
    int depth_ = 0;
    std::string* text_ = nullptr;
    // One holder per kind is enough: a map, node, ui object or connection cannot contain another
    // of its own kind, and whatever stands under an unknown key uses no holder. A holder is filled
    // when its object opens, so the handlers may dereference it until that object closes.
    std::optional<TextMap> map_;
    std::optional<NodeDto> node_;
    std::optional<UiDto> ui_;
    std::optional<ConnectionDto> connection_;
    std::vector<NodeDto> nodes_;
    std::vector<ConnectionDto> connections_;
};

// Texts escaped as the flow files' JSON writer escapes them: ASCII-only, with one U+FFFD for
// each byte that starts no character.
void append_string(std::string& out, std::string_view text) {
    common::json::append_quoted(out, text,
                                {common::json::TextForm::AsciiOnly, common::json::BadBytes::Byte});
}

// Writes the members of objects and arrays with the commas and indentation between them.
class Writer {
  public:
    std::string out;

    // A member of an object has a key; an element of an array (or the top) has none.
    using Key = std::optional<std::string_view>;

    // An empty container is written whole, as {} or [], and puts nothing on the stack, so the
    // caller must not call close() for it.
    void open(Key key, char bracket, bool empty) {
        member(key);
        out += bracket;
        if (empty) {
            out += bracket == '{' ? '}' : ']';
            return;
        }
        first_.push_back(true);
    }
    void close(char bracket) {
        // Popping first puts the closing bracket at the indentation of the line that opened the
        // container.
        first_.pop_back();
        out += '\n';
        indent();
        out += bracket;
    }
    void text(Key key, const std::optional<std::string>& value) {
        member(key);
        if (value) {
            append_string(out, *value);
        } else {
            out += "null";
        }
    }
    // The value goes out as it is, without escaping, so the caller must pass finished JSON, such
    // as a number or a text already in quotes.
    void raw(Key key, std::string_view value) {
        member(key);
        out += value;
    }

  private:
    // A new member: its comma and line, then "key": unless in an array or at the top.
    void member(Key key) {
        // The top-level value gets no comma, line break or key.
        if (first_.empty()) return;
        if (!first_.back()) out += ',';
        first_.back() = false;
        out += '\n';
        indent();
        if (key) {
            append_string(out, *key);
            out += ": ";
        }
    }
    void indent() { out.append(first_.size() * 2, ' '); }

    // One flag per open container, true until its first member is written. The size also gives the
    // indentation: with two containers open, a member starts after four spaces.
    std::vector<bool> first_;
};

void write_map(Writer& w, std::string_view key, const TextMap& map) {
    w.open(key, '{', map.empty());
    if (map.empty()) return;
    for (const auto& [k, v] : map) w.text(k, v);
    w.close('}');
}

}  // namespace

// Has three outcomes: a record, an empty optional for the literal null, or an error. Value types
// are checked but missing keys are not, so {} is accepted and gives a FlowDto with no field filled
// from the text.
std::expected<std::optional<FlowDto>, FlowFormatException> Read(std::string_view text) {
    Builder builder;
    bool ok = false;
    try {
        // The last two arguments make the parser refuse anything that follows the document, and
        // refuse comments.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        // An exception takes the same way out as a refused value and does not replace a problem
        // already noted.
        if (!builder.problem) builder.problem = e.what();
    }
    if (!ok) {
        const std::string message = builder.problem.value_or("the text could not be read.");
        return std::unexpected(
            FlowFormatException("malformed JSON: " + message, Error::parse(message)));
    }
    // Looked at only after a complete parse, and reported without the "malformed JSON" prefix
    // because the syntax itself was right.
    if (builder.null_entry) return std::unexpected(FlowFormatException(*builder.null_entry));
    return std::move(builder.result);
}

// Absent optional parts are left out and not written as null; a null appears only as a value
// inside a map. Members come in a fixed order, whatever order the text that was read had.
std::expected<std::string, FlowFormatException> Write(const FlowDto& dto) {
    Writer w;
    w.open(std::nullopt, '{', false);
    if (dto.SchemaVersion) w.text("schemaVersion", dto.SchemaVersion);
    if (dto.Id) w.text("id", dto.Id);
    if (dto.Name) w.text("name", dto.Name);
    if (dto.Description) w.text("description", dto.Description);
    w.raw("createdAt", "\"" + TimestampText::Format(dto.CreatedAt) + "\"");
    w.raw("modifiedAt", "\"" + TimestampText::Format(dto.ModifiedAt) + "\"");
    if (dto.Variables) write_map(w, "variables", *dto.Variables);
    if (dto.Nodes) {
        w.open("nodes", '[', dto.Nodes->empty());
        for (const NodeDto& node : *dto.Nodes) {
            w.open(std::nullopt, '{', false);
            w.text("id", node.Id);
            w.text("typeId", node.TypeId);
            if (node.Parameters) write_map(w, "parameters", *node.Parameters);
            if (node.Ui) {
                w.open("ui", '{', false);
                for (const auto& [axis, v] :
                     {std::pair{"x", node.Ui->X}, std::pair{"y", node.Ui->Y}}) {
                    // JSON has no form for NaN or infinity, so one such coordinate fails the whole
                    // write, and the text built so far is discarded.
                    if (!std::isfinite(v)) return std::unexpected(FlowErrors::NonFiniteUi(node.Id));
                    w.raw(axis, ShortestNumber(v));
                }
                w.close('}');
            }
            w.close('}');
        }
        // Matches open(), which has already closed an empty list.
        if (!dto.Nodes->empty()) w.close(']');
    }
    if (dto.Connections) {
        w.open("connections", '[', dto.Connections->empty());
        for (const ConnectionDto& c : *dto.Connections) {
            w.open(std::nullopt, '{', false);
            w.text("id", c.Id);
            w.text("fromNode", c.FromNode);
            w.text("fromPort", c.FromPort);
            w.text("toNode", c.ToNode);
            w.text("toPort", c.ToPort);
            if (c.Capacity) w.raw("capacity", std::to_string(*c.Capacity));
            w.close('}');
        }
        if (!dto.Connections->empty()) w.close(']');
    }
    w.close('}');
    w.out += '\n';
    return std::move(w.out);
}

}  // namespace brelk::core::JsonFlowCodec
