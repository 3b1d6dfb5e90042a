#pragma once

// One whole JSON document as one record, under the rules of a desktop context.
// The contexts (tov_json_context.hpp, tov_web_json_context.hpp) are the entry
// points; this is what they share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop {

// The document's one value as a T: none for `null`; on failure the reader's
// message (what was wanted, the JSON path, line and byte), never part of a record.
template <class T>
Result<std::optional<T>> read_document(std::string_view text, tov::codec::Rules rules) {
    tov::codec::Reader r(text, rules);
    if (r.take_null()) {
        if (!r.expect_end()) return fail(ErrorKind::Parse, r.message());
        return std::optional<T>();
    }
    T value{};
    if (r.failed() || !read_json(r, value) || !r.expect_end())
        return fail(ErrorKind::Parse, r.message());
    return std::optional<T>(std::move(value));
}

// The record as compact JSON under the rules' writer.
template <class T>
std::string write_document(const T& value, tov::codec::Rules rules) {
    std::string out;
    tov::codec::Writer w(out, rules);
    write_json(w, value);
    return out;
}

}  // namespace brelk::desktop
