// The probe's verbs of the session view's attachments and feed:
//
//     brelk-tov-json attachment-mime PATH             the file's MIME type
//     brelk-tov-json attachment-fits COUNT TOTAL SIZE true or false
//     brelk-tov-json legacy-notice                    standard input is a notice: true or false
//
// `attachment-mime` with an unsupported file prints the interface text on
// standard error and exits 1; wrong arguments exit 2. (The computed members of
// the session records: `computed`, derived_verbs.hpp.)
#include <charconv>
#include <iostream>
#include <string>

#include "brelk/desktop/attachment_rules.hpp"
#include "brelk/desktop/background_task_notice.hpp"
#include "probe_verbs.hpp"

namespace brelk::desktop::probe {
namespace {

template <class T>
bool parse_integer(std::string_view text, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int attachment_mime_verb(Arguments args) {
    if (args.size() != 1) return usage();
    const auto mime = AttachmentFormats::MimeFor(args[0]);
    if (!mime) {
        std::cerr << mime.error().message << "\n";
        return 1;
    }
    std::cout << *mime << "\n";
    return 0;
}

int attachment_fits_verb(Arguments args) {
    std::int32_t count = 0;
    std::int64_t total = 0;
    std::int64_t size = 0;
    if (args.size() != 3 || !parse_integer(args[0], count) || !parse_integer(args[1], total) ||
        !parse_integer(args[2], size))
        return usage();
    std::cout << (AttachmentRules::Fits(count, total, size) ? "true" : "false") << "\n";
    return 0;
}

int legacy_notice_verb(Arguments args) {
    if (!args.empty()) return usage();
    std::cout << (BackgroundTaskNotice::IsLegacy(read_input()) ? "true" : "false") << "\n";
    return 0;
}

}  // namespace brelk::desktop::probe
