// brelk-tov-json's verbs of the command policy and of routine schedules.
#include <iostream>
#include <string>

#include "brelk/desktop/command_policy.hpp"
#include "brelk/desktop/routine_schedule.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/platform/time_zone.hpp"
#include "probe_verbs.hpp"

namespace brelk::desktop::probe {
namespace {

int failed(std::string_view message) {
    std::cerr << message << "\n";
    return 1;
}

}  // namespace

// policy-check: standard input as a CommandPolicyConfig; prints the document
// the editor would send, or why it would not.
int policy_check_verb(Arguments args) {
    if (!args.empty()) return usage();
    const auto document = TovWebJsonContext::Read<tov::CommandPolicyConfig>(read_input());
    if (!document) return failed(document.error().message);
    if (!*document) return failed("null is no policy document");
    const auto normalized = NormalizeAndValidate(**document);
    if (!normalized) return failed(normalized.error().message);
    std::cout << TovWebJsonContext::Write(*normalized) << "\n";
    return 0;
}

int default_policy_verb(Arguments args) {
    if (!args.empty()) return usage();
    std::cout << TovWebJsonContext::Write(DefaultCommandPolicy::Create()) << "\n";
    return 0;
}

// schedule TEXT FROM [ZONE]: the next firing after FROM, clock times read in
// ZONE (an IANA name; the machine's zone without one).
int schedule_verb(Arguments args) {
    if (args.size() < 2 || args.size() > 3) return usage();
    const auto from = tov::codec::parse_desktop_time(args[1]);
    if (!from) {
        std::cerr << "not a date-time with an offset: " << args[1] << "\n";
        return 2;
    }
    auto zone = platform::TimeZone::local();
    if (args.size() == 3) {
        const auto named = platform::TimeZone::named(args[2]);
        if (!named) {
            std::cerr << "unknown time zone: " << args[2] << "\n";
            return 2;
        }
        zone = *named;
    }
    const auto next = RoutineSchedule::TryComputeNext(args[0], *from, zone);
    if (!next) return failed(next.error().message);
    std::cout << tov::codec::format_desktop_time(*next) << "\n";
    return 0;
}

}  // namespace brelk::desktop::probe
