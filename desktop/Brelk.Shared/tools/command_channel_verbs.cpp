// The probe's verbs of the command channel's answers: `reply` reads standard
// input as an answer to POST /command and prints the reply as the command
// channel writes it, then on a second line its rows as feed rows (`null`
// when it has none), or the failure alone ("Empty host response." for
// `null`); `stop-status CODE` prints what a POST /stop answer with that
// status says.
#include <charconv>
#include <iostream>
#include <string>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"
#include "probe_verbs.hpp"

namespace brelk::desktop::probe {

int reply_verb(Arguments args) {
    if (!args.empty()) return usage();
    const auto read = TovWebJsonContext::ReadReply(read_input());
    if (!read) {
        std::cerr << read.error().message << "\n";
        return 1;
    }
    std::cout << TovWebJsonContext::Write(read->reply) << "\n"
              << (read->rows ? TovWebJsonContext::Write(*read->rows) : std::string("null")) << "\n";
    return 0;
}

int stop_status_verb(Arguments args) {
    if (args.size() != 1) return usage();
    const std::string_view code = args[0];
    int status = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (error != std::errc{} || end != code.data() + code.size()) return usage();
    const auto stops = TovWebJsonContext::StopStatus(status);
    if (!stops) {
        std::cerr << stops.error().message << "\n";
        return 1;
    }
    std::cout << (*stops ? "true" : "false") << "\n";
    return 0;
}

}  // namespace brelk::desktop::probe
