#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/timestamp_text.hpp"
#include "brelk/yaml_events/events.hpp"
#include "brelk/yaml_events/quick_events.hpp"
#include "dto_readers.hpp"

// The YAML form is read from parser events straight into the records. A text can only be
// refused for its records' shape once all of it has been parsed: a syntax error or an
// alias anywhere, also in a later document, wins over the shape. So the first shape
// refusal is kept and the rest of the events are still read before it is given.

namespace brelk::flow::dto_readers {
namespace {

using yaml::Event;
using yaml::EventKind;

// The events of a listed text, in Reader's order; the one given last stays put until the next.
class Listed {
  public:
    explicit Listed(const yaml::QuickEvents& events) : events_(events) {}
    const Event& next() {
        current_ = events_.event(next_++);
        return current_;
    }
    // The number of entries of the sequence the last event started.
    std::size_t entries() const { return events_.entries(next_ - 1); }

  private:
    const yaml::QuickEvents& events_;
    std::size_t next_ = 0;
    Event current_;
};

bool is_start(EventKind kind) {
    return kind == EventKind::mapping_start || kind == EventKind::sequence_start;
}
bool is_end(EventKind kind) {
    return kind == EventKind::mapping_end || kind == EventKind::sequence_end;
}

bool is_null(const Event& e) { return e.plain && yaml::is_null_plain(e.value); }

// Events from a source, with the checks that hold for the whole text: syntax errors,
// aliases, and the nesting limit within the first document. The first failure is kept and
// ends the reading.
template <class Source>
class Events {
  public:
    explicit Events(Source& source) : source_(source) {}

    // The next event, or nothing once the text has failed. The event and its value are
    // valid until the next call.
    const Event* next() {
        if constexpr (std::is_same_v<Source, Listed>) {
            current_ = &source_.next();
        } else {
            auto event = source_.next();
            if (!event) return fail("malformed YAML: " + event.error().message);
            read_ = *event;
            current_ = &read_;
        }
        const Event& current = *current_;
        switch (current.kind) {
            case EventKind::alias:
                return fail("malformed YAML: YAML aliases are not supported.");
            case EventKind::document_start:
                in_first_document_ = ++documents_ == 1;
                break;
            case EventKind::document_end:
                in_first_document_ = false;
                break;
            case EventKind::sequence_start:
            case EventKind::mapping_start:
                if (in_first_document_) {
                    if (depth_ >= yaml::max_depth)
                        return fail("malformed YAML: " + yaml::too_deep(current.start));
                    ++depth_;
                }
                break;
            case EventKind::sequence_end:
            case EventKind::mapping_end:
                if (in_first_document_) --depth_;
                break;
            default:
                break;
        }
        return current_;
    }

    // Reads on to the stream's end; false if the text fails on the way.
    bool drain() {
        for (;;) {
            const Event* e = next();
            if (!e) return false;
            if (e->kind == EventKind::stream_end) return true;
        }
    }

    // Reads past the rest of a value whose first event was `first`.
    bool skip(EventKind first) {
        if (!is_start(first)) return true;
        for (std::size_t open = 1; open > 0;) {
            const Event* e = next();
            if (!e) return false;
            if (is_start(e->kind)) ++open;
            if (is_end(e->kind)) --open;
        }
        return true;
    }

    const std::optional<Error>& failure() const { return failure_; }

    // How many entries the sequence the last event started holds, where the source knows.
    std::size_t entries() const {
        if constexpr (std::is_same_v<Source, Listed>) {
            return source_.entries();
        } else {
            return 0;
        }
    }

  private:
    Source& source_;
    // The event last read: in the source's list, or the one read_ holds.
    const Event* current_ = nullptr;
    Event read_;
    std::size_t depth_ = 0;
    int documents_ = 0;
    bool in_first_document_ = false;
    std::optional<Error> failure_;

    const Event* fail(std::string message) {
        failure_ = Error::parse(std::move(message));
        return nullptr;
    }
};

// A scalar value: its text, or absent for null.
using ScalarText = std::optional<std::string>;

// A node's last `ui` value, read ahead: its coordinates, or the first thing wrong with it.
struct UiRead {
    enum class Problem { none, not_mapping, key, not_scalar, not_number, not_finite };
    UiDto ui;
    Problem problem = Problem::none;
    std::string_view key;  // "x" or "y" for the value problems
};

// A connection's last `capacity` value: its text, or not a scalar.
struct CapacityRead {
    bool scalar = true;
    ScalarText text;
};

// A text field of a record under its key.
template <class Record, class Text>
struct TextField {
    std::string_view key;
    Text Record::*member;
};

constexpr TextField<FlowDto, ScalarText> root_texts[] = {{"schemaVersion", &FlowDto::schemaVersion},
                                                         {"id", &FlowDto::id},
                                                         {"name", &FlowDto::name},
                                                         {"description", &FlowDto::description}};

constexpr TextField<ConnectionDto, std::string> connection_texts[] = {
    {"id", &ConnectionDto::id},
    {"fromNode", &ConnectionDto::fromNode},
    {"fromPort", &ConnectionDto::fromPort},
    {"toNode", &ConnectionDto::toNode},
    {"toPort", &ConnectionDto::toPort}};

template <class Field, std::size_t N>
const Field* find(const Field (&fields)[N], std::string_view key) {
    for (const Field& field : fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

template <class Source>
class Builder {
  public:
    explicit Builder(Source& source) : in_(source) {}

    Result<FlowDto> read() {
        const Event* e = in_.next();  // the stream's start
        if (e) e = in_.next();
        if (e && e->kind == EventKind::stream_end)
            return fail(ErrorKind::Parse, "document is empty.");
        if (e) e = in_.next();  // the first document's root
        if (e) root(*e);
        if (!in_.failure()) in_.drain();
        if (in_.failure()) return std::unexpected(*in_.failure());
        if (refusal_) return std::unexpected(*refusal_);
        return std::move(dto_);
    }

  private:
    Events<Source> in_;
    std::optional<Error> refusal_;
    FlowDto dto_;

    // Each reader below gets the first event of its value (valid until it reads the next
    // one) and reads to the value's end. It gives false when the reading stops: at a
    // refusal, or when the text fails.

    bool refuse(std::string message) {
        refusal_ = Error::input(std::move(message));
        return false;
    }

    // The next key of a mapping (false at its end, or on failure or refusal); every key
    // must be a non-null scalar.
    bool next_key(const Event*& key) {
        key = in_.next();
        if (!key || key->kind == EventKind::mapping_end) return false;
        if (key->kind != EventKind::scalar || is_null(*key))
            return refuse("mapping keys must be scalars.");
        return true;
    }

    // The key's value's first event, or nothing when the text fails.
    const Event* value() { return in_.next(); }

    // Neither refused nor failed: a loop that stopped did so at its collection's end.
    bool unstopped() const { return !refusal_ && !in_.failure(); }

    // A scalar's text, absent for null, as a view into the event.
    bool scalar_text(const Event& value, std::string_view label,
                     std::optional<std::string_view>& out) {
        if (value.kind != EventKind::scalar)
            return refuse("'" + std::string(label) + "' must be a scalar.");
        out.reset();
        if (!is_null(value)) out = value.value;
        return true;
    }

    bool scalar(const Event& value, std::string_view label, ScalarText& out) {
        std::optional<std::string_view> text;
        if (!scalar_text(value, label, text)) return false;
        if (text) {
            out.emplace(*text);
        } else {
            out.reset();
        }
        return true;
    }

    // A scalar whose null gives the empty text.
    bool text_field(const Event& value, std::string_view label, std::string& out) {
        std::optional<std::string_view> text;
        if (!scalar_text(value, label, text)) return false;
        out.assign(text.value_or(std::string_view{}));
        return true;
    }

    bool scalar_map(const Event& first, std::string_view not_mapping, std::string_view value_label,
                    std::optional<ParameterMap>& out) {
        if (first.kind != EventKind::mapping_start) return refuse(std::string(not_mapping));
        ParameterMap map;
        const Event* key = nullptr;
        while (next_key(key)) {
            std::string name(key->value);
            const Event* v = value();
            ScalarText text;
            if (!v || !scalar(*v, value_label, text)) return false;
            map.insert_or_assign(std::move(name), std::move(text));
        }
        if (!unstopped()) return false;
        out = std::move(map);
        return true;
    }

    bool timestamp(const Event& value, std::string_view key, std::optional<Timestamp>& out) {
        ScalarText text;
        if (!scalar(value, key, text)) return false;
        std::optional<Timestamp> t;
        if (text) t = timestamp_text::parse(*text);
        if (!t) return refuse("'" + std::string(key) + "' is not a valid timestamp.");
        out = *t;
        return true;
    }

    // Reads a `ui` value to its end, noting the first thing wrong with it.
    bool ui(const Event& first, UiRead& out) {
        out = UiRead{};
        if (first.kind != EventKind::mapping_start) {
            out.problem = UiRead::Problem::not_mapping;
            return in_.skip(first.kind);
        }
        for (;;) {
            const Event* key = in_.next();
            if (!key) return false;
            if (key->kind == EventKind::mapping_end) return true;
            const bool bad_key = key->kind != EventKind::scalar || is_null(*key);
            const std::string_view name = bad_key             ? std::string_view{}
                                          : key->value == "x" ? std::string_view("x")
                                          : key->value == "y" ? std::string_view("y")
                                                              : std::string_view{};
            if (bad_key && out.problem == UiRead::Problem::none) out.problem = UiRead::Problem::key;
            if (!in_.skip(key->kind)) return false;
            const Event* v = value();
            if (!v) return false;
            const EventKind kind = v->kind;
            if (out.problem == UiRead::Problem::none && !name.empty()) {
                if (kind != EventKind::scalar) {
                    out.problem = UiRead::Problem::not_scalar;
                    out.key = name;
                } else {
                    const auto number =
                        is_null(*v) ? std::nullopt : number_text::parse_double(v->value);
                    if (!number) {
                        out.problem = UiRead::Problem::not_number;
                        out.key = name;
                    } else if (!std::isfinite(*number)) {
                        out.problem = UiRead::Problem::not_finite;
                    } else {
                        (name == "x" ? out.ui.x : out.ui.y) = *number;
                    }
                }
            }
            if (!in_.skip(kind)) return false;
        }
    }

    bool use_ui(const UiRead& read, NodeDto& node) {
        switch (read.problem) {
            case UiRead::Problem::none:
                node.ui = read.ui;
                return true;
            case UiRead::Problem::not_mapping:
                return refuse("'ui' must be a mapping.");
            case UiRead::Problem::key:
                return refuse("mapping keys must be scalars.");
            case UiRead::Problem::not_scalar:
                return refuse("'" + std::string(read.key) + "' must be a scalar.");
            case UiRead::Problem::not_number:
                return refuse("node '" + node.id + "': ui." + std::string(read.key) +
                              " is not a number.");
            case UiRead::Problem::not_finite:
                return refuse("node '" + node.id + "': ui coordinates must be finite.");
        }
        return true;
    }

    bool node(const Event& first, NodeDto& node) {
        if (first.kind != EventKind::mapping_start) return refuse("each node must be a mapping.");
        std::optional<UiRead> ui_read;
        const Event* key = nullptr;
        while (next_key(key)) {
            enum class Field { id, typeId, parameters, ui, other };
            const Field field = key->value == "id"           ? Field::id
                                : key->value == "typeId"     ? Field::typeId
                                : key->value == "parameters" ? Field::parameters
                                : key->value == "ui"         ? Field::ui
                                                             : Field::other;
            const Event* v = value();
            if (!v) return false;
            bool ok = true;
            switch (field) {
                case Field::id:
                    ok = text_field(*v, "id", node.id);
                    break;
                case Field::typeId:
                    ok = text_field(*v, "typeId", node.typeId);
                    break;
                case Field::parameters:
                    ok = scalar_map(*v, "'parameters' must be a mapping.", "parameter value",
                                    node.parameters);
                    break;
                case Field::ui:
                    ok = ui(*v, ui_read.emplace());
                    break;
                case Field::other:
                    ok = in_.skip(v->kind);
                    break;
            }
            if (!ok) return false;
        }
        if (!unstopped()) return false;
        return !ui_read || use_ui(*ui_read, node);
    }

    bool connection(const Event& first, ConnectionDto& c) {
        if (first.kind != EventKind::mapping_start)
            return refuse("each connection must be a mapping.");
        std::optional<CapacityRead> capacity;
        const Event* key = nullptr;
        while (next_key(key)) {
            const TextField<ConnectionDto, std::string>* field = find(connection_texts, key->value);
            const bool is_capacity = !field && key->value == "capacity";
            const Event* v = value();
            if (!v) return false;
            if (field) {
                if (!text_field(*v, field->key, c.*field->member)) return false;
            } else if (is_capacity) {
                CapacityRead& read = capacity.emplace();
                read.scalar = v->kind == EventKind::scalar;
                if (read.scalar && !is_null(*v)) read.text.emplace(v->value);
                if (!in_.skip(v->kind)) return false;
            } else if (!in_.skip(v->kind)) {
                return false;
            }
        }
        if (!unstopped()) return false;
        if (capacity) {
            if (!capacity->scalar) return refuse("'capacity' must be a scalar.");
            const auto number =
                capacity->text ? number_text::parse_int32(*capacity->text) : std::nullopt;
            if (!number) return refuse("connection '" + c.id + "': capacity is not an integer.");
            c.capacity = *number;
        }
        return true;
    }

    template <class Item, class ReadItem>
    bool sequence(const Event& first, std::string_view not_sequence,
                  std::optional<std::vector<Item>>& out, ReadItem read_item) {
        if (first.kind != EventKind::sequence_start) return refuse(std::string(not_sequence));
        std::vector<Item> items;
        items.reserve(in_.entries());
        for (;;) {
            const Event* e = in_.next();
            if (!e) return false;
            if (e->kind == EventKind::sequence_end) break;
            if (!(this->*read_item)(*e, items.emplace_back())) return false;
        }
        out = std::move(items);
        return true;
    }

    bool root(const Event& first) {
        if (first.kind != EventKind::mapping_start) return refuse("root must be a mapping.");
        const Event* key = nullptr;
        while (next_key(key)) {
            const std::string_view name = key->value;
            const TextField<FlowDto, ScalarText>* text = find(root_texts, name);
            enum class Field { text, createdAt, modifiedAt, variables, nodes, connections, other };
            const Field field = text                    ? Field::text
                                : name == "createdAt"   ? Field::createdAt
                                : name == "modifiedAt"  ? Field::modifiedAt
                                : name == "variables"   ? Field::variables
                                : name == "nodes"       ? Field::nodes
                                : name == "connections" ? Field::connections
                                                        : Field::other;
            const Event* v = value();  // from here on `name` may no longer hold
            if (!v) return false;
            bool ok = true;
            switch (field) {
                case Field::text:
                    ok = scalar(*v, text->key, dto_.*text->member);
                    break;
                case Field::createdAt:
                    ok = timestamp(*v, "createdAt", dto_.createdAt);
                    break;
                case Field::modifiedAt:
                    ok = timestamp(*v, "modifiedAt", dto_.modifiedAt);
                    break;
                case Field::variables:
                    ok = scalar_map(*v, "'variables' must be a mapping.", "variable value",
                                    dto_.variables);
                    break;
                case Field::nodes:
                    ok = sequence(*v, "'nodes' must be a sequence.", dto_.nodes, &Builder::node);
                    break;
                case Field::connections:
                    ok = sequence(*v, "'connections' must be a sequence.", dto_.connections,
                                  &Builder::connection);
                    break;
                case Field::other:
                    ok = in_.skip(v->kind);
                    break;
            }
            if (!ok) return false;
        }
        return unstopped();
    }
};

template <class Source>
Result<FlowDto> build(Source& source) {
    return Builder<Source>(source).read();
}

}  // namespace

Result<FlowDto> from_yaml(std::string_view text) {
    if (auto events = yaml::quick_events(text)) {
        Listed listed(*events);
        return build(listed);
    }
    yaml::Reader reader(text);
    return build(reader);
}

}  // namespace brelk::flow::dto_readers
