/*
 * Parses and writes JSON through nlohmann::json. Compact, indented, key-sorted and size-only
 * output share one rule: invalid UTF-8 becomes U+FFFD instead of throwing. Parse errors come back
 * as a failed Result. Unordered parsing tries a quick reader before the library's parser.
 */
#include "brelk/common/json.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "brelk/common/detail/json_plain_reader.hpp"
#include "brelk/common/json_write.hpp"

namespace brelk::common::json {

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Counts what the serializer writes instead of keeping it.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    void write_character(char) override { ++count_; }
    void write_characters(const char*, std::size_t length) override { count_ += length; }
    std::size_t count() const { return count_; }

  private:
    std::size_t count_ = 0;
};

// Rebuilds the value as nlohmann::json, whose objects are kept in a std::map, so inserting the
// members is what sorts them. Recurses once per nesting level; array order stays.
nlohmann::json to_sorted(const nlohmann::ordered_json& v) {
    if (v.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : v.items()) out[key] = to_sorted(item);
        return out;
    }
    if (v.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : v) out.push_back(to_sorted(item));
        return out;
    }
    // Scalars keep their exact kind.
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::string:
            return v.get<std::string>();
        case nlohmann::ordered_json::value_t::boolean:
            return v.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return v.get<std::int64_t>();
        case nlohmann::ordered_json::value_t::number_unsigned:
            return v.get<std::uint64_t>();
        case nlohmann::ordered_json::value_t::number_float:
            return v.get<double>();
        case nlohmann::ordered_json::value_t::binary:
            return nlohmann::json::binary(v.get_binary());
        default:
            return nullptr;
    }
}

template <class J>
Result<J> parse_as(std::string_view text) {
    try {
        return J::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return fail(ErrorKind::Parse, e.what());
    }
}

}  // namespace

void append_dump(std::string& out, const nlohmann::json& value) {
    // Writes straight onto the end of `out`, with no temporary string for the whole text. The dump
    // arguments mean no indentation, non-ASCII text left unescaped and a starting indent of 0.
    nlohmann::detail::serializer<nlohmann::json> writer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ', kReplace);
    writer.dump(value, false, false, 0);
}

// Runs the same serializer with the same settings as append_dump but keeps only a byte count, so
// the result equals what append_dump would add.
std::size_t dumped_size(const nlohmann::json& value) {
    auto counter = std::make_shared<CountingOutput>();
    nlohmann::detail::serializer<nlohmann::json> writer(counter, ' ', kReplace);
    writer.dump(value, false, false, 0);
    return counter->count();
}

std::string dump(const nlohmann::json& value) { return value.dump(-1, ' ', false, kReplace); }
std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, kReplace);
}
std::string dump_pretty(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, kReplace);
}
std::string dump_pretty(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, kReplace);
}
std::string dump_sorted(const nlohmann::ordered_json& value) { return dump(to_sorted(value)); }

Result<nlohmann::json> parse(std::string_view text) {
    // Without a result from the quick reader, the full parser starts again from the beginning, and
    // its message becomes the error.
    if (auto quick = detail::read_plain(text)) return std::move(*quick);
    return parse_as<nlohmann::json>(text);
}
Result<nlohmann::ordered_json> parse_ordered(std::string_view text) {
    return parse_as<nlohmann::ordered_json>(text);
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Walks the tree with its own stack, so deep input cannot exhaust the call stack. Scalars add no
// level and an empty container counts as one: [[1]] reaches 2, so it exceeds limit 1 but not 2,
// while a bare number stays within limit 0.
bool nests_deeper_than(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [v, above] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (above + 1 > limit) return true;
        for (const auto& child : *v) pending.emplace_back(&child, above + 1);
    }
    return false;
}

}  // namespace brelk::common::json
