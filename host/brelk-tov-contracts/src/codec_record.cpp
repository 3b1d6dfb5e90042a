// Records through their field tables: keys in either spelling, unknown keys
// skipped, duplicates and missing required keys refused, the array form.
#include <bitset>
#include <cassert>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov::codec {
namespace {

// One bit per table field in read_object. Past this bound std::bitset throws std::out_of_range
// from test and set, so read_record asserts it first.
constexpr std::size_t kMaxFields = 256;

char upper_initial(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string struct_name(const RecordSpec& spec) { return "struct " + std::string(spec.name); }

// The desktop's lookup: ASCII case ignored, trying the field after the last
// one matched first (keys mostly come in table order).
std::optional<std::size_t> desktop_field_index(const RecordSpec& spec, std::string_view key,
                                               std::size_t hint) {
    // hint stays below the count, so one subtraction is enough to wrap: with 5 fields and hint 3
    // the order is 3, 4, 0, 1, 2.
    const std::size_t count = spec.fields.size();
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t i = hint + n < count ? hint + n : hint + n - count;
        const std::string_view name = spec.fields[i].key;
        if (name.size() == key.size() && common::text::iequals_ascii(name, key)) return i;
    }
    return std::nullopt;
}

// The host refuses a repeated key and a missing required one. The desktop lets the last value of a
// repeated key win and checks nothing at the end. After a failure the record keeps the fields read
// so far.
bool read_object(Reader& r, const RecordSpec& spec, void* record) {
    if (!r.begin_object(struct_name(spec))) return false;
    const bool desktop = r.rules().desktop;
    // Keys of the other side are skipped like unknown ones.
    const unsigned other_side = desktop ? host_only : desktop_only;
    // Has to come before the keys, or the defaults would overwrite values taken from the JSON.
    if (desktop && spec.desktop_defaults) spec.desktop_defaults(record);
    std::bitset<kMaxFields> seen;
    std::size_t hint = 0;
    while (const auto key = r.next_key()) {
        const std::size_t key_at = r.key_start();
        const auto index =
            desktop ? desktop_field_index(spec, *key, hint) : field_index(spec, *key);
        // An entry without a reader is passed over as well. Skipped keys never reach seen, so
        // repeating one is no duplicate, and a required entry must be readable on the host.
        if (!index || !spec.fields[*index].read || (spec.fields[*index].rules & other_side)) {
            if (!r.skip_value()) {
                r.note_key_at(key_at);
                return false;
            }
            continue;
        }
        const Field& f = spec.fields[*index];
        if (!desktop) {
            if (seen.test(*index))
                return r.fail_at(r.key_end(), "duplicate field `" + std::string(f.key) + "`");
            seen.set(*index);
        }
        // Wrapping to 0 after the last field keeps hint a valid index.
        hint = *index + 1 < spec.fields.size() ? *index + 1 : 0;
        bool ok = false;
        // The setting is lifted for this field alone and put back before ok is looked at, so a
        // failed read leaves the rules unchanged.
        if ((f.rules & enum_number) && r.rules().numbers_in_strings) {
            r.set_numbers_in_strings(false);
            ok = f.read(r, record);
            r.set_numbers_in_strings(true);
        } else {
            ok = f.read(r, record);
        }
        if (!ok) {
            r.note_member(f.key);
            return false;
        }
    }
    // next_key gives nothing both at the end of the object and on a failure; failed() tells them
    // apart.
    if (r.failed() || desktop) return !r.failed();
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if ((spec.fields[i].rules & required) && !seen.test(i))
            return r.fail("missing field `" + std::string(spec.fields[i].key) + "`");
    }
    return true;
}

// The host's array form: the values of its own fields in table order (the
// desktop's keys take no place), a computed member's value skipped.
bool read_array_form(Reader& r, const RecordSpec& spec, void* record) {
    if (!r.begin_array(struct_name(spec))) return false;
    std::size_t count = 0;
    for (const Field& f : spec.fields) count += (f.rules & desktop_only) ? 0 : 1;
    std::size_t i = 0;
    for (const Field& f : spec.fields) {
        if (f.rules & desktop_only) continue;
        // An array may stop early if no field from here on is required. With three host fields,
        // the last one required, two values give "invalid length 2, expected ... with 3 elements".
        if (!r.next_element()) {
            if (r.failed()) return false;
            for (const Field& rest :
                 spec.fields.subspan(static_cast<std::size_t>(&f - spec.fields.data()))) {
                if (rest.rules & required)
                    return r.fail("invalid length " + std::to_string(i) + ", expected " +
                                  struct_name(spec) + " with " + std::to_string(count) +
                                  " elements");
            }
            return true;
        }
        if (!(f.read ? f.read(r, record) : r.skip_value())) return false;
        ++i;
    }
    if (r.next_element()) return r.fail_at(r.offset() + 1, "trailing characters");
    return !r.failed();
}

}  // namespace

// Only the first letter may differ: a table key runId matches runId and RunId, but not RUNID. A
// capital in the table does not match a small letter in the key.
std::optional<std::size_t> field_index(const RecordSpec& spec, std::string_view key) {
    // With the equal-size test below, this keeps substr(1) and the [0] accesses in range for both
    // strings.
    if (key.empty()) return std::nullopt;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        const std::string_view name = spec.fields[i].key;
        if (name.size() != key.size() || name.substr(1) != key.substr(1)) continue;
        if (key[0] == name[0] || key[0] == upper_initial(name[0])) return i;
    }
    return std::nullopt;
}

bool read_record(Reader& r, const RecordSpec& spec, void* record) {
    assert(spec.fields.size() <= kMaxFields);
    const auto kind = r.peek();
    if (!kind) return false;
    if (*kind == ValueKind::object) return read_object(r, spec, record);
    if (*kind == ValueKind::array && !r.rules().desktop) return read_array_form(r, spec, record);
    return r.fail_invalid_type(struct_name(spec));
}

// For the outermost value only: nested records go through read_record, since more text follows
// them.
bool read_document(Reader& r, const RecordSpec& spec, void* record) {
    return read_record(r, spec, record) && r.expect_end();
}

// Unlike a record on the host, a repeated name is no error here: the last value wins. Entries read
// before a failure stay in the map.
bool read_json(Reader& r, TextMap& v) {
    v.clear();
    if (r.rules().desktop && r.take_null()) return true;
    if (!r.begin_object("a map")) return false;
    while (const auto key = r.next_key()) {
        std::string name(*key);
        std::string value;
        if (!r.read_text(value)) {
            r.note_member(name);
            return false;
        }
        v.insert_or_assign(std::move(name), std::move(value));
    }
    return !r.failed();
}

void write_json(Writer& w, const TextMap& v) {
    w.begin_object();
    for (const auto& [name, value] : v) {
        // Map names are data and need escaping; the table keys in write_record go out as they are.
        w.escaped_key(name);
        w.text(value);
    }
    w.end_object();
}

void write_record(Writer& w, const RecordSpec& spec, const void* record) {
    const bool desktop = w.rules().desktop;
    const unsigned other_side = desktop ? host_only : desktop_only;
    const unsigned omitted = desktop ? desktop_omit_when_empty : omit_when_empty;
    w.begin_object();
    for (const Field& f : spec.fields) {
        if (f.rules & other_side) continue;
        // is_empty is called only for fields with this side's omit rule, so those fields must have
        // one.
        if ((f.rules & omitted) && f.is_empty(record)) continue;
        w.key(f.key);
        f.write(w, record);
    }
    w.end_object();
}

}  // namespace brelk::tov::codec
