#pragma once

// Every record of the local API by name, for the test probe and the tests:
// reads a text as that record under given rules and writes it back with the
// command channel's writer.

#include <span>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop::probe {

struct RecordCodec {
    std::string_view name;
    // The record written back on one line, "null" for a `null` document, or
    // the reader's failure.
    Result<std::string> (*read_and_write)(std::string_view text, tov::codec::Rules rules);
};

// Every record the probe knows.
std::span<const RecordCodec> records();
const RecordCodec* find_record(std::string_view name);

}  // namespace brelk::desktop::probe
