// The probe's verbs of derived members and board ages.
#include "derived_verbs.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "brelk/desktop/board_records.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/command_policy.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/usage_records.hpp"

namespace brelk::desktop::probe {
namespace {

using tov::codec::Writer;

// Computes values from records and prints them, the members a record calculates from its fields or
// the age between two date-times. computed_verb finds the named record in kDerived, reads standard
// input and calls that entry's print_derived instance, which parses the text and hands the value
// to the write_members overload for its type. board_age_verb instead passes both arguments through
// date_time and formats the result. Input and output share the rules in TovWebJsonContext::kRules.
void write_members(Writer& w, const tov::ProviderModel& v) {
    w.key("label");
    w.text(v.label());
}

void write_members(Writer& w, const tov::PeerMessage& v) {
    w.key("isDirect");
    w.flag(v.is_direct());
}

void write_members(Writer& w, const tov::CommandRule& v) {
    w.key("displayLabel");
    w.text(v.display_label());
}

void write_members(Writer& w, const tov::PathRule& v) {
    w.key("displayLabel");
    w.text(v.display_label());
}

void write_members(Writer& w, const tov::SessionView& v) {
    w.key("isRoutine");
    w.flag(v.is_routine());
    w.key("isGit");
    w.flag(v.is_git());
    w.key("usesAgentTitle");
    w.flag(v.uses_agent_title());
    w.key("effectiveWorkingDirectory");
    w.text(v.effective_working_directory());
    w.key("isEmptyDraft");
    w.flag(v.is_empty_draft());
}

void write_members(Writer& w, const tov::PendingMessage& v) {
    w.key("preview");
    w.text(v.preview());
    w.key("isHookTurn");
    w.flag(v.is_hook_turn());
}

// A change without a label still gets its key, with null as the value.
void write_members(Writer& w, const tov::FileChange& v) {
    w.key("kindLabel");
    if (const auto label = v.kind_label())
        w.text(*label);
    else
        w.null();
}

// Takes the usage records, since a plain overload wins over a template for its exact type.
// Overloads must stand above print_derived: argument lookup there searches the namespaces of the
// records and the writer, not this one, so an overload added below it would be passed over for
// this template.
template <class T>
void write_members(Writer& w, const T& v) {
    w.key("uncachedInputTokens");
    w.integer(v.uncached_input_tokens());
    w.key("totalTokens");
    w.integer(v.total_tokens());
    w.key("cacheTurnHitRate");
    w.number(v.cache_turn_hit_rate());
    w.key("cacheTokenRate");
    w.number(v.cache_token_rate());
    // Tests at compile time whether the type has this member, so a usage record without it still
    // compiles and its object leaves the key out.
    if constexpr (requires { v.avg_elapsed_ms(); }) {
        w.key("avgElapsedMs");
        w.number(v.avg_elapsed_ms());
    }
}

template <class T>
int print_derived(std::string_view input) {
    const auto value = TovWebJsonContext::Read<T>(input);
    if (!value) {
        std::cerr << value.error().message << "\n";
        return 1;
    }
    std::string out;
    Writer w(out, TovWebJsonContext::kRules);
    // The read has two layers: the outer one failed above, the inner one is empty for a `null`
    // document, which prints null and counts as success.
    if (*value) {
        w.begin_object();
        write_members(w, **value);
        w.end_object();
    } else {
        w.null();
    }
    std::cout << out << "\n";
    return 0;
}

struct DerivedRecord {
    std::string_view name;
    int (*print)(std::string_view input);
};

// Name and type are paired by hand here, so a new record needs both to agree. The search is linear
// and the order of entries is free.
constexpr std::array kDerived = {
    DerivedRecord{"CommandRule", &print_derived<tov::CommandRule>},
    DerivedRecord{"ModelUsageRow", &print_derived<tov::ModelUsageRow>},
    DerivedRecord{"PathRule", &print_derived<tov::PathRule>},
    DerivedRecord{"PeerMessage", &print_derived<tov::PeerMessage>},
    DerivedRecord{"ProviderModel", &print_derived<tov::ProviderModel>},
    DerivedRecord{"SourceUsageRow", &print_derived<tov::SourceUsageRow>},
    DerivedRecord{"UsageBucket", &print_derived<tov::UsageBucket>},
    DerivedRecord{"UsageSummary", &print_derived<tov::UsageSummary>},
    DerivedRecord{"FileChange", &print_derived<tov::FileChange>},
    DerivedRecord{"PendingMessage", &print_derived<tov::PendingMessage>},
    DerivedRecord{"SessionView", &print_derived<tov::SessionView>},
};

// One date-time argument as the command channel reads a date-time value.
std::optional<tov::codec::UtcTime> date_time(std::string_view text) {
    std::string json;
    // Writing the argument as a JSON string first adds the quotes and escapes, so a quote or
    // backslash in it cannot end the value early.
    Writer(json, TovWebJsonContext::kRules).text(text);
    tov::codec::Reader r(json, TovWebJsonContext::kRules);
    tov::codec::UtcTime out{};
    // The end check runs only after a good read, so the message printed below belongs to the first
    // step that failed.
    if (r.read_time(out) && r.expect_end()) return out;
    std::cerr << r.message() << "\n";
    return std::nullopt;
}

}  // namespace

int computed_verb(const std::vector<std::string_view>& args) {
    if (args.size() != 1) {
        std::cerr << "usage: brelk-tov-json computed RECORD\n";
        return 2;
    }
    const auto it = std::ranges::find(kDerived, args[0], &DerivedRecord::name);
    if (it == kDerived.end()) {
        std::cerr << "no derived members: " << args[0] << "\n";
        return 2;
    }
    // Read only once the name is known, so an unknown record exits without waiting for input.
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    return it->print(input);
}

int board_age_verb(const std::vector<std::string_view>& args) {
    if (args.size() != 2) {
        std::cerr << "usage: brelk-tov-json board-age CREATED NOW\n";
        return 2;
    }
    const auto created = date_time(args[0]);
    if (!created) return 1;
    const auto now = date_time(args[1]);
    if (!now) return 1;
    std::cout << BoardFreshness::FormatAge(*created, *now) << "\n";
    return 0;
}

}  // namespace brelk::desktop::probe
