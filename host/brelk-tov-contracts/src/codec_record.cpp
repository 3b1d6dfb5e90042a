// Records through their field tables: keys in either spelling, unknown keys
// skipped, duplicates and missing required keys refused, the array form.
#include <bitset>
#include <cassert>

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov::codec {
namespace {

constexpr std::size_t kMaxFields = 256;

char upper_initial(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string struct_name(const RecordSpec& spec) { return "struct " + std::string(spec.name); }

bool read_object(Reader& r, const RecordSpec& spec, void* record) {
    if (!r.begin_object(struct_name(spec))) return false;
    std::bitset<kMaxFields> seen;
    while (const auto key = r.next_key()) {
        const auto index = field_index(spec, *key);
        if (!index) {
            if (!r.skip_value()) return false;
            continue;
        }
        const Field& f = spec.fields[*index];
        if (seen.test(*index)) return r.fail_at(r.key_end(), "duplicate field `" + std::string(f.key) + "`");
        seen.set(*index);
        if (!f.read(r, record)) return false;
    }
    if (r.failed()) return false;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if ((spec.fields[i].rules & required) && !seen.test(i))
            return r.fail("missing field `" + std::string(spec.fields[i].key) + "`");
    }
    return true;
}

bool read_array_form(Reader& r, const RecordSpec& spec, void* record) {
    if (!r.begin_array(struct_name(spec))) return false;
    const std::size_t count = spec.fields.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!r.next_element()) {
            if (r.failed()) return false;
            for (std::size_t j = i; j < count; ++j) {
                if (spec.fields[j].rules & required)
                    return r.fail("invalid length " + std::to_string(i) + ", expected " + struct_name(spec) +
                                  " with " + std::to_string(count) + " elements");
            }
            return true;
        }
        if (!spec.fields[i].read(r, record)) return false;
    }
    if (r.next_element()) return r.fail_at(r.offset() + 1, "trailing characters");
    return !r.failed();
}

}  // namespace

std::optional<std::size_t> field_index(const RecordSpec& spec, std::string_view key) {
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
    if (*kind == ValueKind::array) return read_array_form(r, spec, record);
    return r.fail_invalid_type(struct_name(spec));
}

bool read_document(Reader& r, const RecordSpec& spec, void* record) {
    return read_record(r, spec, record) && r.expect_end();
}

bool read_json(Reader& r, TextMap& v) {
    v.clear();
    if (!r.begin_object("a map")) return false;
    while (const auto key = r.next_key()) {
        std::string name(*key);
        std::string value;
        if (!r.read_text(value)) return false;
        v.insert_or_assign(std::move(name), std::move(value));
    }
    return !r.failed();
}

void write_json(Writer& w, const TextMap& v) {
    w.begin_object();
    for (const auto& [name, value] : v) {
        w.escaped_key(name);
        w.text(value);
    }
    w.end_object();
}

void write_record(Writer& w, const RecordSpec& spec, const void* record) {
    w.begin_object();
    for (const Field& f : spec.fields) {
        if (f.is_empty && f.is_empty(record)) continue;
        w.key(f.key);
        f.write(w, record);
    }
    w.end_object();
}

}  // namespace brelk::tov::codec
