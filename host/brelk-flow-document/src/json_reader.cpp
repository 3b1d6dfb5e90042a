/*
 * Reads the JSON text of a flow into a FlowDto in one pass, without building a JSON tree.
 * from_json() lets the nlohmann parser drive FlowSax, whose callbacks pass scalars to value() and
 * objects or arrays to open(). A stack of levels records what is open and so decides which slot
 * the next value fills; key() or the array index has to settle that slot first. Values go straight
 * into the DTO, nested ones into the newest node or connection. A false return stops the parser,
 * and the message gets its place from the byte count shared with CountingIterator.
 */
#include <array>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/timestamp_text.hpp"
#include "dto_readers.hpp"

namespace brelk::flow::dto_readers {
namespace {

// Limits how many containers may be open at once, skipped ones included: open() lets the 127th in
// and refuses the 128th.
constexpr std::size_t max_depth = 127;

// Reads the text for the JSON lexer and counts how far it got, so that every failure
// can name a line and column.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The counter belongs to the caller and is shared by every copy of the iterator, so it must
    // outlive them all.
    CountingIterator(const char* p, std::size_t* consumed, const char* base)
        : p_(p), consumed_(consumed), base_(base) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        // The count is set from the distance to base_, not raised by one, so copies made by the
        // parser or by the postfix form cannot count a byte twice.
        ++p_;
        *consumed_ = static_cast<std::size_t>(p_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.p_ == b.p_;
    }

  private:
    const char* p_;
    std::size_t* consumed_;
    const char* base_;
};

// One JSON value as the reader sees it.
struct Value {
    enum class Type { null, boolean, integer, unsigned_integer, floating, string, object, array };
    Type type = Type::null;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    bool boolean = false;
    // Borrowed from the parser for the length of one callback; not const, so that value() can move
    // the text out.
    std::string* string = nullptr;
    // Source text of a floating point number, so that a message shows 1.50 as it was written. Set
    // only by number_float().
    const std::string* raw_number = nullptr;

    bool is_container() const { return type == Type::object || type == Type::array; }
};

// Names the value in the "invalid type" and "invalid value" messages. For strings it reads
// *v.string, so it must run before that text is moved away.
std::string describe(const Value& v) {
    switch (v.type) {
        case Value::Type::null:
            return "null";
        case Value::Type::boolean:
            return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
        case Value::Type::integer:
            return "integer `" + std::to_string(v.integer) + "`";
        case Value::Type::unsigned_integer:
            return "integer `" + std::to_string(v.unsigned_integer) + "`";
        case Value::Type::floating:
            return "floating point `" + (v.raw_number ? *v.raw_number : std::string()) + "`";
        case Value::Type::string:
            // dump() adds the quotes and escapes; with the replace handler it does not throw on
            // invalid UTF-8, as its default handler would.
            return "string " + nlohmann::json(*v.string).dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Value::Type::object:
            return "map";
        case Value::Type::array:
            return "sequence";
    }
    return "value";
}

// What the value at the current place is read into.
enum class Slot {
    ignore,         // unknown key: skipped whatever it holds
    optional_text,  // string or null
    text,           // string only
    timestamp,      // RFC 3339 string or null
    variables,      // object of string-or-null, or null
    parameters,
    map_value,  // a value inside variables/parameters
    nodes,      // array of node records, or null
    connections,
    node,  // one record, object or array form
    connection,
    ui,  // record or null
    coordinate,
    capacity,
};

enum class Record { flow, node, connection, ui };

struct RecordInfo {
    std::string_view name;
    std::span<const std::string_view> fields;
};

// The order is part of the format: a field's index is its place in an array-form record, its bit
// in Level::seen and its key into slot_of() and flow_text(). A new or moved field has to change in
// all of them together.
constexpr std::array<std::string_view, 9> flow_fields{"schemaVersion", "id",        "name",
                                                      "description",   "createdAt", "modifiedAt",
                                                      "variables",     "nodes",     "connections"};
constexpr std::array<std::string_view, 4> node_fields{"id", "typeId", "parameters", "ui"};
// Index 5, capacity, is the one field here that slot_of() does not treat as text; record_text()
// relies on 0 to 4 being the strings.
constexpr std::array<std::string_view, 6> connection_fields{"id",     "fromNode", "fromPort",
                                                            "toNode", "toPort",   "capacity"};
constexpr std::array<std::string_view, 2> ui_fields{"x", "y"};

RecordInfo info(Record r) {
    switch (r) {
        case Record::flow:
            return {"struct FlowDto", flow_fields};
        case Record::node:
            return {"struct NodeDto", node_fields};
        case Record::connection:
            return {"struct ConnectionDto", connection_fields};
        case Record::ui:
            return {"struct UiDto", ui_fields};
    }
    return {"struct FlowDto", flow_fields};
}

// Maps a field index to its slot. The index must lie within info(r).fields, as the arrays are read
// without a bounds check; key() and next_slot() both see to that.
Slot slot_of(Record r, std::size_t field) {
    switch (r) {
        case Record::flow: {
            constexpr std::array<Slot, 9> slots{
                Slot::optional_text, Slot::optional_text, Slot::optional_text,
                Slot::optional_text, Slot::timestamp,     Slot::timestamp,
                Slot::variables,     Slot::nodes,         Slot::connections};
            return slots[field];
        }
        case Record::node: {
            constexpr std::array<Slot, 4> slots{Slot::text, Slot::text, Slot::parameters, Slot::ui};
            return slots[field];
        }
        case Record::connection:
            return field == 5 ? Slot::capacity : Slot::text;
        case Record::ui:
            return Slot::coordinate;
    }
    return Slot::ignore;
}

// One open object or array.
struct Level {
    // A skip level stands for a container under an unknown key; whatever opens inside it becomes a
    // skip level too, so the stack stays in step with the parser.
    enum class Kind { record, map, list, skip } kind = Kind::skip;
    Record record = Record::flow;
    bool as_array = false;        // a record given as an array of its fields
    Slot item = Slot::ignore;     // list: what each element is; map: Slot::map_value
    std::size_t index = 0;        // next field of an array-form record
    // One bit per field index, so a record can have at most 32 fields; the largest has nine.
    std::uint32_t seen = 0;       // fields met in an object-form record
    Slot pending = Slot::ignore;  // slot of the value after the last key
    // Index of the field being filled, set by key() for the object form and by next_slot() for the
    // array form, and read by value() to pick the member.
    std::size_t pending_field = 0;
    std::string key;
};

// Implements the SAX interface nlohmann expects. Returning true asks for the next event, false
// ends the parse, so every false return first leaves a message through fail().
class FlowSax {
  public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // Keeps a reference to the counter, not its value, because fail() needs the count as it stands
    // when the error occurs.
    FlowSax(std::string_view text, const std::size_t& consumed)
        : text_(text), consumed_(consumed) {}

    bool null() { return value(Value{}); }
    bool boolean(bool b) {
        Value v{Value::Type::boolean};
        v.boolean = b;
        return value(v);
    }
    // The parser sends negative integers here and the others to number_unsigned(): -5 arrives as
    // integer, 5 as unsigned_integer. Slots that take whole numbers must therefore accept both
    // types.
    bool number_integer(number_integer_t n) {
        Value v{Value::Type::integer};
        v.integer = n;
        return number(v);
    }
    bool number_unsigned(number_unsigned_t n) {
        Value v{Value::Type::unsigned_integer};
        v.unsigned_integer = n;
        return number(v);
    }
    // Gets numbers with a fraction or exponent, and also integers too large for 64 bits.
    bool number_float(number_float_t n, const string_t& raw) {
        Value v{Value::Type::floating};
        v.floating = n;
        v.raw_number = &raw;
        return number(v);
    }
    bool string(string_t& s) {
        Value v{Value::Type::string};
        v.string = &s;
        return value(v);
    }
    // Required by the SAX interface; JSON text has no binary values.
    bool binary(binary_t&) { return fail("unexpected binary value"); }
    bool start_object(std::size_t) { return open(Value{Value::Type::object}); }
    bool start_array(std::size_t) { return open(Value{Value::Type::array}); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Chooses the slot for the value that follows. start_object() has already pushed the level, so
    // back() is the object that holds this key.
    bool key(string_t& k) {
        Level& level = levels_.back();
        if (level.kind == Level::Kind::skip) return true;
        if (level.kind == Level::Kind::map) {
            // Repeated map keys are not refused: value() uses insert_or_assign, so the last one
            // wins.
            level.key = std::move(k);
            level.pending = Slot::map_value;
            return true;
        }
        // An object-form record.
        const RecordInfo ri = info(level.record);
        // Without this reset, the value of an unknown key would be written into the field named by
        // the key before it.
        level.pending = Slot::ignore;
        for (std::size_t i = 0; i < ri.fields.size(); ++i) {
            if (ri.fields[i] != k) continue;
            // A second "id" in a node finds bit 0 already set and fails. Unknown keys have no bit
            // and may repeat.
            if (level.seen & (1u << i)) return fail("duplicate field `" + k + "`");
            level.seen |= 1u << i;
            level.pending = slot_of(level.record, i);
            level.pending_field = i;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        if (const auto close = what.find("] "); close != std::string::npos)
            what.erase(0, close + 2);
        if (what.starts_with("parse error")) {
            if (const auto colon = what.find(": "); colon != std::string::npos)
                what.erase(0, colon + 2);
        }
        return fail(what);
    }

    // Empties the reader's DTO, so call it once, after a parse that succeeded.
    FlowDto take() { return std::move(dto_); }
    const std::optional<std::string>& error() const { return error_; }

  private:
    bool fail(std::string what) {
        // The first error is the one nearest the cause; a later one must not replace it.
        if (error_) return false;
        std::size_t line = 1;
        std::size_t line_start = 0;
        std::size_t end = std::min(consumed_, text_.size());
        // The lexer reads one character past a number to find its end.
        if (in_number_ && end > 0 &&
            std::string_view("0123456789.eE+-").find(text_[end - 1]) == std::string_view::npos) {
            // In {"id":7} the lexer has read all 8 bytes when the 7 is reported; stepping back
            // over the brace gives column 7. It also keeps a line break after the number from
            // moving the error to the next line.
            --end;
        }
        for (std::size_t i = 0; i < end; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        const std::size_t column = end - line_start;
        error_ = "malformed JSON: " + what + " at line " + std::to_string(line) + " column " +
                 std::to_string(column);
        return false;
    }

    bool number(const Value& v) {
        // Set only while a number is being handled, because strings and literals end on their own
        // last character and need no step back in fail().
        in_number_ = true;
        const bool ok = value(v);
        in_number_ = false;
        return ok;
    }

    bool invalid_type(const Value& v, std::string_view expected) {
        return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
    }

    // The slot the next value fills, advancing array-form records and lists.
    std::optional<Slot> next_slot() {
        if (levels_.empty()) return Slot::ignore;  // the root object itself
        Level& level = levels_.back();
        switch (level.kind) {
            case Level::Kind::skip:
                return Slot::ignore;
            case Level::Kind::list:
                return level.item;
            case Level::Kind::map:
                return Slot::map_value;
            case Level::Kind::record:
                // In the object form key() has already chosen the slot.
                if (!level.as_array) return level.pending;
                // A fifth element in a node array meets index 4 with 4 fields and reports "invalid
                // length 5". A shorter array is accepted, and its remaining fields keep their DTO
                // defaults.
                if (level.index >= info(level.record).fields.size()) {
                    fail("invalid length " + std::to_string(level.index + 1) + ", expected " +
                         std::string(info(level.record).name) + " with " +
                         std::to_string(info(level.record).fields.size()) + " elements");
                    return std::nullopt;
                }
                level.pending_field = level.index;
                // Moves the index on as a side effect, so next_slot() must run exactly once for
                // each value or container.
                return slot_of(level.record, level.index++);
        }
        return Slot::ignore;
    }

    // The record being read is the last in its list, because open() appends it before its fields
    // arrive and siblings never overlap. The list must be present.
    NodeDto& current_node() { return dto_.nodes->back(); }
    ConnectionDto& current_connection() { return dto_.connections->back(); }

    // Covers fields 0 to 3, the ones slot_of() marks optional_text; any other index would land on
    // description.
    std::optional<std::string>& flow_text(std::size_t field) {
        switch (field) {
            case 0:
                return dto_.schemaVersion;
            case 1:
                return dto_.id;
            case 2:
                return dto_.name;
            default:
                return dto_.description;
        }
    }

    // Called for Slot::text only, so the record is a node with field 0 or 1, or a connection with
    // field 0 to 4.
    std::string& record_text(const Level& level) {
        if (level.record == Record::node)
            return level.pending_field == 0 ? current_node().id : current_node().typeId;
        ConnectionDto& c = current_connection();
        switch (level.pending_field) {
            case 0:
                return c.id;
            case 1:
                return c.fromNode;
            case 2:
                return c.fromPort;
            case 3:
                return c.toNode;
            default:
                return c.toPort;
        }
    }

    // One flag is enough to tell the two maps apart, since neither can hold a container and so
    // only one map is open at a time.
    ParameterMap& current_map() {
        return map_is_variables_ ? *dto_.variables : *current_node().parameters;
    }

    // Stores a scalar in its slot or fails with the type expected there. Objects and arrays go
    // through open() instead, so the container slots accept nothing but null here.
    bool value(const Value& v) {
        const auto slot = next_slot();
        if (!slot) return false;
        Level& level = levels_.back();
        switch (*slot) {
            case Slot::ignore:
                return true;
            case Slot::optional_text:
                if (v.type == Value::Type::null) {
                    // An explicit null ends up the same as a missing field.
                    flow_text(level.pending_field).reset();
                    return true;
                }
                if (v.type != Value::Type::string) return invalid_type(v, "a string");
                // The parser has no further use for the string it passes, so it is moved, not
                // copied.
                flow_text(level.pending_field) = std::move(*v.string);
                return true;
            case Slot::text:
                if (v.type != Value::Type::string) return invalid_type(v, "a string");
                record_text(level) = std::move(*v.string);
                return true;
            case Slot::timestamp: {
                // Field 4 is createdAt, field 5 modifiedAt, as listed in flow_fields.
                auto& target = level.pending_field == 4 ? dto_.createdAt : dto_.modifiedAt;
                if (v.type == Value::Type::null) {
                    target.reset();
                    return true;
                }
                constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
                if (v.type != Value::Type::string) return invalid_type(v, expected);
                // The text is parsed in place, not moved, because the message below still quotes
                // it.
                target = timestamp_text::parse(*v.string);
                if (!target)
                    return fail("invalid value: " + describe(v) + ", expected " +
                                std::string(expected));
                return true;
            }
            case Slot::variables:
            case Slot::parameters:
                if (v.type != Value::Type::null) return invalid_type(v, "a map");
                if (*slot == Slot::variables) {
                    dto_.variables.reset();
                } else {
                    current_node().parameters.reset();
                }
                return true;
            case Slot::map_value:
                if (v.type == Value::Type::null) {
                    // A null entry is stored as a key without a value, which differs from a
                    // missing key. Moving the key out is fine, as key() sets a new one before the
                    // next value.
                    current_map().insert_or_assign(std::move(level.key), std::nullopt);
                    return true;
                }
                if (v.type != Value::Type::string) return invalid_type(v, "a string");
                current_map().insert_or_assign(std::move(level.key), std::move(*v.string));
                return true;
            case Slot::nodes:
            case Slot::connections:
                if (v.type != Value::Type::null) return invalid_type(v, "a sequence");
                if (*slot == Slot::nodes) {
                    dto_.nodes.reset();
                } else {
                    dto_.connections.reset();
                }
                return true;
            case Slot::node:
                // Null is refused as well: a list element has to be a record.
                return invalid_type(v, "struct NodeDto");
            case Slot::connection:
                return invalid_type(v, "struct ConnectionDto");
            case Slot::ui:
                if (v.type != Value::Type::null) return invalid_type(v, "struct UiDto");
                current_node().ui.reset();
                return true;
            // Whole numbers are accepted and converted, so 3, -3 and 3.5 are all valid; beyond
            // 2^53 the conversion may round.
            case Slot::coordinate: {
                double number = 0;
                if (v.type == Value::Type::integer) {
                    number = static_cast<double>(v.integer);
                } else if (v.type == Value::Type::unsigned_integer) {
                    number = static_cast<double>(v.unsigned_integer);
                } else if (v.type == Value::Type::floating) {
                    number = v.floating;
                } else {
                    return invalid_type(v, "f64");
                }
                (level.pending_field == 0 ? current_node().ui->x : current_node().ui->y) = number;
                return true;
            }
            case Slot::capacity: {
                auto& target = current_connection().capacity;
                if (v.type == Value::Type::null) {
                    target.reset();
                    return true;
                }
                // The range is checked in the wide type before the cast narrows it: 2147483647
                // fits, 2147483648 does not.
                const bool fits = (v.type == Value::Type::integer &&
                                   v.integer >= std::numeric_limits<std::int32_t>::min() &&
                                   v.integer <= std::numeric_limits<std::int32_t>::max()) ||
                                  (v.type == Value::Type::unsigned_integer &&
                                   v.unsigned_integer <= std::numeric_limits<std::int32_t>::max());
                if (fits) {
                    target = static_cast<std::int32_t>(
                        v.type == Value::Type::integer
                            ? v.integer
                            : static_cast<std::int64_t>(v.unsigned_integer));
                    return true;
                }
                // An integer out of range is a wrong value, while anything else, 4.0 included, is
                // a wrong type.
                if (v.type == Value::Type::integer || v.type == Value::Type::unsigned_integer) {
                    return fail("invalid value: " + describe(v) + ", expected i32");
                }
                return invalid_type(v, "i32");
            }
        }
        return true;
    }

    // Starts an object or array: finds its slot in the parent, creates the target in the DTO and
    // pushes the level that guides its contents.
    bool open(const Value& v) {
        // Checked before the slot is looked at, so deep nesting under an unknown key is limited
        // too.
        if (levels_.size() + 1 > max_depth) return fail("recursion limit exceeded");
        const bool is_object = v.type == Value::Type::object;
        if (levels_.empty()) {
            // The root has to be in object form; unlike the inner records it may not be an array.
            if (!is_object) return invalid_type(v, "struct FlowDto");
            levels_.push_back(Level{Level::Kind::record, Record::flow});
            return true;
        }
        const auto slot = next_slot();
        if (!slot) return false;
        Level level;
        switch (*slot) {
            case Slot::ignore:
                level.kind = Level::Kind::skip;
                break;
            case Slot::variables:
            case Slot::parameters:
                if (!is_object) return invalid_type(v, "a map");
                map_is_variables_ = *slot == Slot::variables;
                if (map_is_variables_) {
                    // Creates the map at once, so {} gives an empty map and null gives none.
                    dto_.variables.emplace();
                } else {
                    current_node().parameters.emplace();
                }
                level.kind = Level::Kind::map;
                break;
            case Slot::nodes:
            case Slot::connections:
                if (is_object) return invalid_type(v, "a sequence");
                level.kind = Level::Kind::list;
                // Remembers the element type, which next_slot() then returns for each element.
                level.item = *slot == Slot::nodes ? Slot::node : Slot::connection;
                if (*slot == Slot::nodes) {
                    dto_.nodes.emplace();
                } else {
                    dto_.connections.emplace();
                }
                break;
            case Slot::node:
                // The record must exist before its level is entered, because current_node() takes
                // the last one.
                dto_.nodes->emplace_back();
                level = record(Record::node, is_object);
                break;
            case Slot::connection:
                dto_.connections->emplace_back();
                level = record(Record::connection, is_object);
                break;
            case Slot::ui:
                // Both coordinates start from the DTO's defaults, so a record with only x leaves y
                // at its default.
                current_node().ui.emplace();
                level = record(Record::ui, is_object);
                break;
            case Slot::optional_text:
            case Slot::text:
                return invalid_type(v, "a string");
            case Slot::timestamp:
                return invalid_type(v, "an RFC 3339 formatted date and time string");
            case Slot::map_value:
                return invalid_type(v, "a string");
            case Slot::coordinate:
                return invalid_type(v, "f64");
            case Slot::capacity:
                return invalid_type(v, "i32");
        }
        // Pushed last, after next_slot() has updated the parent level, which must still be on top
        // at that point.
        levels_.push_back(std::move(level));
        return true;
    }

    static Level record(Record r, bool is_object) {
        Level level{Level::Kind::record, r};
        level.as_array = !is_object;
        return level;
    }

    // The parser balances its start and end events, so the top level is the one that ends here.
    // Missing fields are not reported.
    bool close() {
        levels_.pop_back();
        return true;
    }

    std::string_view text_;
    const std::size_t& consumed_;
    FlowDto dto_;
    std::vector<Level> levels_;
    bool map_is_variables_ = false;
    bool in_number_ = false;
    std::optional<std::string> error_;
};

}  // namespace

// Parses the whole text and returns either the filled DTO or a Parse error with line and column.
// The text is only viewed and must stay valid during the call.
Result<FlowDto> from_json(std::string_view text) {
    std::size_t consumed = 0;
    FlowSax sax(text, consumed);
    CountingIterator first(text.data(), &consumed, text.data());
    CountingIterator last(text.data() + text.size(), &consumed, text.data());
    // sax_parse is strict by default: anything but whitespace after the root value ends in
    // parse_error().
    const bool ok = nlohmann::json::sax_parse(first, last, &sax);
    if (!ok || sax.error()) {
        return fail(ErrorKind::Parse,
                    sax.error().value_or("malformed JSON: unreadable text at line 1 column 0"));
    }
    return sax.take();
}

}  // namespace brelk::flow::dto_readers
