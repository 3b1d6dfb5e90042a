#pragma once

// Field tables: how a record's struct meets the codec. Include this only in the
// .cpp file that holds a record's table; record headers need just codec.hpp.
//
// A record declares its members with their read defaults as member
// initialisers, and once, in its .cpp file, the table of its JSON keys in
// declaration order:
//
//     constexpr codec::Field kFields[] = {
//         codec::field<&QueuedAttachment::name>("name", codec::required),
//         codec::field<&QueuedAttachment::hash>("hash", codec::required),
//     };
//     constexpr codec::RecordSpec kSpec{"QueuedAttachment", kFields};
//     BRELK_TOV_CODEC_RECORD(QueuedAttachment, kSpec)
//
// The macro defines read_json and write_json for the record (the nested form,
// found by argument-dependent lookup) and its serialize and deserialize;
// BRELK_TOV_CODEC_NESTED and BRELK_TOV_CODEC_READ_ONLY_RECORD define less.
// Member kinds follow the C++ type: std::string (text), bool (flag),
// std::int32_t, std::int64_t, double (number), Decimal, UtcTime (time), Bytes,
// a record, std::vector<X> (list), std::optional<X> (key may be null or
// absent), TextMap (an object of strings) and RawJson (a value kept in its
// JSON form).
//
// The same table serves the host and the desktop (codec::Rules). Where the
// two sides differ, a field says so with its rules (omitted keys, keys of one
// side only), a computed member with a key of its own is a `computed` entry,
// and the desktop's values for absent keys, where they differ from the member
// initialisers, come from the record spec's desktop_defaults:
//
//     void desktop_defaults(ProjectView& v) { v.project_trusted = true; }
//     constexpr codec::Field kFields[] = {
//         ...,
//         codec::field<&PendingMessage::scheduled>("scheduled", codec::desktop_omit_when_empty),
//         codec::computed<&PendingMessage::preview>("preview", codec::desktop_only),
//     };
//     constexpr codec::RecordSpec kSpec{"ProjectView", kFields,
//                                       codec::defaults<ProjectView, &desktop_defaults>};

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov::codec {

// How a key is read and written.
enum FieldRule : unsigned {
    // Absent on read: the member keeps its default; always written.
    defaulted = 0,
    // Host: absent on read fails with "missing field" (the desktop requires nothing).
    required = 1,
    // Host: not written while false, 0 or without value.
    omit_when_empty = 2,
    // Desktop: not written while false, 0 or without value.
    desktop_omit_when_empty = 4,
    // The key belongs to one side only: the other neither writes it nor reads
    // it (its value is skipped like an unknown key's).
    host_only = 8,
    desktop_only = 16,
    // An enumeration's integer: never read from a JSON string, also where the
    // rules read other numbers from strings.
    enum_number = 32,
};

struct Field {
    std::string_view key;  // camelCase; the PascalCase twin is read too (desktop: any case)
    unsigned rules = defaulted;
    // None for a computed member: written, its value skipped on read.
    bool (*read)(Reader&, void* record) = nullptr;
    void (*write)(Writer&, const void* record) = nullptr;
    bool (*is_empty)(const void* record) = nullptr;
};

struct RecordSpec {
    std::string_view name;  // as invalid-type and invalid-length messages name it
    std::span<const Field> fields;
    // Desktop: sets the members whose value for an absent key differs from
    // the member initialiser, on a new record before its keys are read.
    void (*desktop_defaults)(void* record) = nullptr;
};

template <class T, void (*Fn)(T&)>
void apply_defaults(void* record) {
    Fn(*static_cast<T*>(record));
}
// The desktop_defaults entry of a spec from a function of the record.
template <class T, void (*Fn)(T&)>
inline constexpr void (*defaults)(void*) = &apply_defaults<T, Fn>;

// The index of the field that `key` names in either spelling; none for a key to skip.
std::optional<std::size_t> field_index(const RecordSpec& spec, std::string_view key);
// Reads one record (an object, or the array form) into `record`.
bool read_record(Reader& r, const RecordSpec& spec, void* record);
void write_record(Writer& w, const RecordSpec& spec, const void* record);
// The read of a whole document: the value, then only whitespace.
bool read_document(Reader& r, const RecordSpec& spec, void* record);

// --- Values by C++ type ---------------------------------------------------

inline bool read_json(Reader& r, std::string& v) { return r.read_text(v); }
inline bool read_json(Reader& r, bool& v) { return r.read_flag(v); }
inline bool read_json(Reader& r, std::int32_t& v) { return r.read_int32(v); }
inline bool read_json(Reader& r, std::int64_t& v) { return r.read_int64(v); }
inline bool read_json(Reader& r, double& v) { return r.read_number(v); }
inline bool read_json(Reader& r, Decimal& v) { return r.read_decimal(v); }
inline bool read_json(Reader& r, UtcTime& v) { return r.read_time(v); }
inline bool read_json(Reader& r, Bytes& v) { return r.read_bytes(v); }

// An object whose members are all strings: names free, a name given twice
// keeps its last value, a member value of another kind (null included) fails.
// Written with the names in byte order.
bool read_json(Reader& r, TextMap& v);
void write_json(Writer& w, const TextMap& v);
// Any one value, kept and written back as its JSON text.
inline bool read_json(Reader& r, RawJson& v) { return r.read_raw(v.json); }
inline void write_json(Writer& w, const RawJson& v) { w.raw(v.json); }

inline void write_json(Writer& w, const std::string& v) { w.text(v); }
inline void write_json(Writer& w, bool v) { w.flag(v); }
inline void write_json(Writer& w, std::int32_t v) { w.integer(v); }
inline void write_json(Writer& w, std::int64_t v) { w.integer(v); }
inline void write_json(Writer& w, double v) { w.number(v); }
inline void write_json(Writer& w, const Decimal& v) { w.decimal(v); }
inline void write_json(Writer& w, UtcTime v) { w.time(v); }
inline void write_json(Writer& w, const Bytes& v) { w.bytes(v); }

template <class T>
bool read_json(Reader& r, std::optional<T>& v) {
    if (r.take_null()) {
        v.reset();
        return true;
    }
    if (r.failed()) return false;
    T value{};
    if (!read_json(r, value)) return false;
    v = std::move(value);
    return true;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Elements that a desktop `null` leaves out of a list: texts, records, lists
// and maps (a number, flag, decimal or time cannot be null).
template <class T>
inline constexpr bool kNullLeftOut = std::is_class_v<T> && !IsOptional<T>::value &&
                                     !std::is_same_v<T, UtcTime> && !std::is_same_v<T, Decimal>;

template <class T>
bool read_json(Reader& r, std::vector<T>& v) {
    v.clear();
    if (r.rules().desktop && r.take_null()) return true;
    if (!r.begin_array("a sequence")) return false;
    std::size_t index = 0;
    while (r.next_element()) {
        if constexpr (kNullLeftOut<T>) {
            if (r.rules().desktop && r.take_null()) {
                ++index;
                continue;
            }
        }
        T element{};
        if (!read_json(r, element)) {
            r.note_index(index);
            return false;
        }
        v.push_back(std::move(element));
        ++index;
    }
    return !r.failed();
}

// Written only where the element has a writer, so a field of a read-only
// record's list or option has no writer either.
template <class T>
concept Writable = requires(Writer& w, const T& v) {
    write_json(w, v);
};

template <Writable T>
void write_json(Writer& w, const std::optional<T>& v) {
    if (v)
        write_json(w, *v);
    else
        w.null();
}

template <Writable T>
void write_json(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& element : v) write_json(w, element);
    w.end_array();
}

template <class T>
bool is_empty_value(const T& v) {
    if constexpr (std::is_same_v<T, bool>)
        return !v;
    else if constexpr (std::is_arithmetic_v<T>)
        return v == 0;
    else if constexpr (requires { v.has_value(); })
        return !v.has_value();
    else
        return false;
}

// --- Field entries --------------------------------------------------------

template <auto Member>
struct MemberOf;
template <class C, class M, M C::*P>
struct MemberOf<P> {
    using Class = C;
    using Type = M;
};

template <auto Member>
bool read_member(Reader& r, void* record) {
    using C = typename MemberOf<Member>::Class;
    return read_json(r, static_cast<C*>(record)->*Member);
}

template <auto Member>
void write_member(Writer& w, const void* record) {
    using C = typename MemberOf<Member>::Class;
    write_json(w, static_cast<const C*>(record)->*Member);
}

template <auto Member>
bool member_is_empty(const void* record) {
    using C = typename MemberOf<Member>::Class;
    return is_empty_value(static_cast<const C*>(record)->*Member);
}

// The entry of one member: its camelCase key and rules.
template <auto Member>
consteval Field field(std::string_view key, unsigned rules = defaulted) {
    Field f{key, rules, &read_member<Member>, nullptr, nullptr};
    if constexpr (requires(Writer & w, const typename MemberOf<Member>::Type& v) {
                      write_json(w, v);
                  })
        f.write = &write_member<Member>;
    if (rules & (omit_when_empty | desktop_omit_when_empty)) f.is_empty = &member_is_empty<Member>;
    return f;
}

template <auto Getter>
struct GetterOf;
template <class C, class R, R (C::*P)() const>
struct GetterOf<P> {
    using Class = C;
};
template <class C, class R, R (C::*P)() const noexcept>
struct GetterOf<P> {
    using Class = C;
};

template <auto Getter>
void write_computed(Writer& w, const void* record) {
    using C = typename GetterOf<Getter>::Class;
    write_json(w, (static_cast<const C*>(record)->*Getter)());
}

template <auto Getter>
bool computed_is_empty(const void* record) {
    using C = typename GetterOf<Getter>::Class;
    return is_empty_value((static_cast<const C*>(record)->*Getter)());
}

// The entry of a computed member that has a key: written from its getter
// (a const member function), its value skipped on read.
template <auto Getter>
consteval Field computed(std::string_view key, unsigned rules = defaulted) {
    Field f{key, rules, nullptr, &write_computed<Getter>, nullptr};
    if (rules & (omit_when_empty | desktop_omit_when_empty))
        f.is_empty = &computed_is_empty<Getter>;
    return f;
}

// A record's read under the reader's rules. Desktop: into a new record (its
// desktop defaults set), which replaces the member only when it was read whole,
// so a repeated key starts again; `null` gives the empty record.
template <class T>
bool read_record_value(Reader& r, const RecordSpec& spec, T& v) {
    if (!r.rules().desktop) return read_record(r, spec, &v);
    T fresh{};
    if (r.take_null()) {
        if (spec.desktop_defaults) spec.desktop_defaults(&fresh);
        v = std::move(fresh);
        return true;
    }
    if (r.failed() || !read_record(r, spec, &fresh)) return false;
    v = std::move(fresh);
    return true;
}

// A whole document as one record.
template <class T>
Result<T> deserialize_document(std::string_view text, const RecordSpec& spec) {
    Reader r(text);
    T value{};
    if (!read_document(r, spec, &value)) return fail(ErrorKind::Parse, r.message());
    return value;
}

}  // namespace brelk::tov::codec

// The codec entry points of a record, defined in the namespace of the record
// from its table: the nested forms read_json and write_json, and the record's
// own serialize and deserialize.
#define BRELK_TOV_CODEC_READ(Type, spec)                           \
    bool read_json(::brelk::tov::codec::Reader& r, Type& v) {      \
        return ::brelk::tov::codec::read_record_value(r, spec, v); \
    }
#define BRELK_TOV_CODEC_WRITE(Type, spec)                            \
    void write_json(::brelk::tov::codec::Writer& w, const Type& v) { \
        ::brelk::tov::codec::write_record(w, spec, &v);              \
    }
#define BRELK_TOV_CODEC_DESERIALIZE(Type, spec)                             \
    ::brelk::Result<Type> Type::deserialize(std::string_view text) {        \
        return ::brelk::tov::codec::deserialize_document<Type>(text, spec); \
    }
#define BRELK_TOV_CODEC_SERIALIZE(Type)            \
    void Type::serialize(std::string& out) const { \
        ::brelk::tov::codec::Writer w(out);        \
        write_json(w, *this);                      \
    }

// A record nested in others only.
#define BRELK_TOV_CODEC_NESTED(Type, spec) \
    BRELK_TOV_CODEC_READ(Type, spec) BRELK_TOV_CODEC_WRITE(Type, spec)
// A record read and written on its own too.
#define BRELK_TOV_CODEC_RECORD(Type, spec) \
    BRELK_TOV_CODEC_NESTED(Type, spec)     \
    BRELK_TOV_CODEC_SERIALIZE(Type) BRELK_TOV_CODEC_DESERIALIZE(Type, spec)
// A record that is only read.
#define BRELK_TOV_CODEC_READ_ONLY_RECORD(Type, spec) \
    BRELK_TOV_CODEC_READ(Type, spec) BRELK_TOV_CODEC_DESERIALIZE(Type, spec)
