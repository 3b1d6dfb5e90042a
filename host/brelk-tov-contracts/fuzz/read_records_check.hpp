#pragma once

// The property the record codec must keep for any input: every reader returns a
// record or a message with its place, without crashing or hanging; a record the
// host's rules read is written and read back to the same record (a command as the
// desktop writes it); a line of the desktop's event stream or command channel reads
// to a snapshot that its own writer writes again in a form the same rules read.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/command_policy.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"

namespace brelk::tov::fuzz {

// "<text> at line L column C" with a text before it.
inline bool has_place(std::string_view message) {
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto at = message.rfind(" at line ");
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view rest = message.substr(at + 9);
    const auto column = rest.find(" column ");
    return column != std::string_view::npos && digits(rest.substr(0, column)) &&
           digits(rest.substr(column + 8));
}

[[noreturn]] inline void broken(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Read under the host's rules; a record read is written under `written` (the host's own
// rules, or the desktop's where the host only reads the record) and read back the same.
template <class T>
void check_host_record(std::string_view text, codec::Rules written = codec::Rules::host()) {
    const auto read = T::deserialize(text);
    if (!read) {
        if (!has_place(read.error().message))
            broken("a failure without its place", read.error().message);
        return;
    }
    std::string out;
    codec::Writer w(out, written);
    write_json(w, *read);
    const auto again = T::deserialize(out);
    if (!again) broken("a written record does not read back", again.error().message);
    if (!(*again == *read)) broken("a written record reads back differently", out);
}

template <class T>
void check_desktop_record(std::string_view text, codec::Rules rules) {
    codec::Reader r(text, rules);
    T value{};
    if (!read_json(r, value) || !r.expect_end()) {
        if (r.message().empty()) broken("a desktop failure without a message", text);
        return;
    }
    std::string out;
    codec::Writer w(out, rules);
    write_json(w, value);
    codec::Reader again(out, rules);
    T second{};
    if (!read_json(again, second) || !again.expect_end())
        broken("a desktop record written does not read back", again.message());
}

inline void check_read_records(std::string_view text) {
    check_host_record<SessionView>(text);
    check_host_record<PendingMessage>(text);
    check_host_record<Permission>(text);
    check_host_record<ModelChoice>(text);
    check_host_record<CommandPolicyConfig>(text);
    check_host_record<ProjectView>(text);
    // The host writes a command only as its log form (the secret as whether it is set); the
    // desktop writes the body the host reads.
    check_host_record<TovCommand>(text, codec::Rules::desktop_commands());
    check_desktop_record<ProjectView>(text, codec::Rules::desktop_events());
    check_desktop_record<TovCommand>(text, codec::Rules::desktop_commands());
}

}  // namespace brelk::tov::fuzz
