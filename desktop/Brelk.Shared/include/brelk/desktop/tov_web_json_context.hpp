#pragma once

// The desktop's codec of the command channel (POST /command and the small
// request bodies): every record of the host's contracts, read and written
// under codec::Rules::desktop_commands(): keys in any letter case on read and
// camelCase in table order on write, integers and decimals also from JSON
// strings, nulls written, the desktop's escapes and date-time form, secrets
// written as their text (the body is for the transport only: never log it).
//
//     const std::string body = TovWebJsonContext::Write(command);
//     auto reply = TovWebJsonContext::Read<tov::CommandReply>(text);
//     if (!reply) fail(reply.error().message);
//     else if (!*reply) ...;                       // the body was `null`

#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/desktop/json_document.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop {

class TovWebJsonContext {
  public:
    static constexpr tov::codec::Rules kRules = tov::codec::Rules::desktop_commands();

    // The text as one T: none for `null`, or the reader's failure; never a
    // partly filled record.
    template <class T>
    static Result<std::optional<T>> Read(std::string_view text) {
        return read_document<T>(text, kRules);
    }

    // The record as one compact JSON object.
    template <class T>
    static std::string Write(const T& value) {
        return write_document(value, kRules);
    }
};

}  // namespace brelk::desktop
