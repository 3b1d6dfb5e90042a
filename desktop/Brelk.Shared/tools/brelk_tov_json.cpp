// brelk-tov-json: reads and writes the local API's records the way the desktop
// does, for tests and for looking at a host's output by hand.
//
//     brelk-tov-json read RECORD [--events]
//
// `read` takes standard input as one RECORD under the command channel's rules
// (--events: the event stream's) and prints it as the command channel writes
// it, on one line; `null` for a null document. A failure prints the reader's
// message on standard error and exits 1; an unknown record or verb exits 2.
//
//     brelk-tov-json text KEY              the interface text of KEY
//     brelk-tov-json texts                 every key and its text, tab-separated, in table order
//     brelk-tov-json round-status [REASON] the label of a round's stop reason (none without REASON)
//     brelk-tov-json language [CODE]       the code CODE resolves to (none without CODE)
//
// `text` with a key the table lacks prints the missing-string message on
// standard error and exits 1.
//
//     brelk-tov-json computed RECORD | board-age CREATED NOW   (derived_verbs.hpp)
//     brelk-tov-json policy-check          standard input as a policy document: prints
//                                          the normalised document, or the reason (exit 1)
//     brelk-tov-json default-policy        the built-in policy document
//     brelk-tov-json schedule TEXT FROM [ZONE]   the next firing after FROM (ISO 8601
//                                          with offset), clock times in ZONE (IANA name;
//                                          default the machine's), or the reason (exit 1)
//     brelk-tov-json attachment-mime PATH | attachment-fits COUNT TOTAL SIZE | legacy-notice
//     (verbs_session.cpp) brelk-tov-json reply                 standard input as an answer to a
//     command: prints
//                                          the reply as written, or the failure (exit 1)
//     brelk-tov-json stop-status CODE      what a stop answer's status says: true (the host
//                                          stops), false (busy), or the failure (exit 1)
//     brelk-tov-json model-filter FILTER [PROVIDER MODEL]
//                                          true or false: whether the hook filter takes
//                                          the model choice (none without the last two)
//     brelk-tov-json prompt-identity AGENT KEY   the feed key of a prompt sent with KEY
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/desktop/round_status.hpp"
#include "brelk/desktop/tov_language.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "derived_verbs.hpp"
#include "probe_verbs.hpp"
#include "record_table.hpp"

namespace brelk::desktop::probe {

int usage() {
    std::cerr
        << "usage: brelk-tov-json read RECORD [--events]\n"
           "       brelk-tov-json text KEY | texts | round-status [REASON] | language [CODE]\n"
           "       brelk-tov-json computed RECORD | board-age CREATED NOW\n"
           "       brelk-tov-json policy-check | default-policy | schedule TEXT FROM [ZONE]\n"
           "       brelk-tov-json reply | stop-status CODE\n"
           "       brelk-tov-json model-filter FILTER [PROVIDER MODEL] | prompt-identity AGENT "
           "KEY\n";
    return 2;
}

std::string read_input() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace brelk::desktop::probe

namespace {

using brelk::desktop::probe::find_record;
using brelk::desktop::probe::read_input;
using brelk::desktop::probe::usage;
using brelk::tov::codec::Rules;

int read_verb(const std::vector<std::string_view>& args) {
    if (args.empty() || args.size() > 2) return usage();
    bool events = false;
    if (args.size() == 2) {
        if (args[1] != "--events") return usage();
        events = true;
    }
    const auto* record = find_record(args[0]);
    if (record == nullptr) {
        std::cerr << "unknown record: " << args[0] << "\n";
        return 2;
    }
    const auto written = record->read_and_write(
        read_input(), events ? Rules::desktop_events() : Rules::desktop_commands());
    if (!written) {
        std::cerr << written.error().message << "\n";
        return 1;
    }
    std::cout << *written << "\n";
    return 0;
}

int text_verb(const std::vector<std::string_view>& args) {
    if (args.size() != 1) return usage();
    const auto text = brelk::desktop::TovText::TryGet(args[0]);
    if (!text) {
        std::cerr << text.error().message << "\n";
        return 1;
    }
    std::cout << *text << "\n";
    return 0;
}

int texts_verb(const std::vector<std::string_view>& args) {
    if (!args.empty()) return usage();
    for (const auto key : brelk::desktop::TovText::Keys()) {
        std::cout << key << '\t' << brelk::desktop::TovText::TryGet(key).value_or("") << '\n';
    }
    return 0;
}

std::optional<std::string_view> optional_argument(const std::vector<std::string_view>& args) {
    return args.empty() ? std::nullopt : std::optional(args[0]);
}

int round_status_verb(const std::vector<std::string_view>& args) {
    if (args.size() > 1) return usage();
    std::cout << brelk::desktop::RoundStatus::Label(optional_argument(args)) << "\n";
    return 0;
}

int language_verb(const std::vector<std::string_view>& args) {
    if (args.size() > 1) return usage();
    std::cout << brelk::desktop::TovLanguage::Resolve(optional_argument(args)).Code << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc < 2) return usage();
    const std::string_view verb = argv[1];
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    if (verb == "read") return read_verb(args);
    if (verb == "text") return text_verb(args);
    if (verb == "texts") return texts_verb(args);
    if (verb == "round-status") return round_status_verb(args);
    if (verb == "language") return language_verb(args);
    if (verb == "computed") return brelk::desktop::probe::computed_verb(args);
    if (verb == "board-age") return brelk::desktop::probe::board_age_verb(args);
    if (verb == "policy-check") return brelk::desktop::probe::policy_check_verb(args);
    if (verb == "default-policy") return brelk::desktop::probe::default_policy_verb(args);
    if (verb == "schedule") return brelk::desktop::probe::schedule_verb(args);
    if (verb == "attachment-mime") return brelk::desktop::probe::attachment_mime_verb(args);
    if (verb == "attachment-fits") return brelk::desktop::probe::attachment_fits_verb(args);
    if (verb == "legacy-notice") return brelk::desktop::probe::legacy_notice_verb(args);
    if (verb == "reply") return brelk::desktop::probe::reply_verb(args);
    if (verb == "stop-status") return brelk::desktop::probe::stop_status_verb(args);
    if (verb == "model-filter") return brelk::desktop::probe::model_filter_verb(args);
    if (verb == "prompt-identity") return brelk::desktop::probe::prompt_identity_verb(args);
    return usage();
}
