#pragma once

// The rules the desktop applies to post-round hooks, the same as the host's
// (tov::hooks): the words that say how a hook agent's commands are approved,
// and whether a hook's model filter takes a session's model choice.
//
//     if (!ModelFilterMatcher::Matches(hook.model_filter, session.choice)) show_inactive(hook);
//     const auto mode = HookPermissionModes::IsValid(hook.permission_mode) ? hook.permission_mode
//                                                                          :
//                                                                          HookPermissionModes::ReadOnly;

#include <array>
#include <optional>
#include <string_view>

#include "brelk/tov_contracts/hooks.hpp"
#include "brelk/tov_contracts/session_records.hpp"

namespace brelk::desktop {

struct HookPermissionModes {
    static constexpr std::string_view ReadOnly = tov::hooks::kPermissionModes[0];
    static constexpr std::string_view Auto = tov::hooks::kPermissionModes[1];
    static constexpr std::string_view Ask = tov::hooks::kPermissionModes[2];
    static constexpr std::string_view Never = tov::hooks::kPermissionModes[3];
    // The four in the order the hook editor offers them.
    static constexpr const std::array<std::string_view, 4>& All = tov::hooks::kPermissionModes;

    // Exactly one of the four: case-sensitive, no trimming; none is not valid.
    static bool IsValid(std::optional<std::string_view> mode) {
        return tov::hooks::is_permission_mode(mode);
    }
};

struct ModelFilterMatcher {
    // The host's rule (tov::hooks::model_filter_matches): a missing or blank
    // filter takes every choice, even none; otherwise a choice is needed and
    // one of the filter's comma- or semicolon-separated entries must match its
    // model, its provider or "provider/model": a wildcard entry ("*", "?") as
    // a whole, any other inside, letter case ignored.
    static bool Matches(std::optional<std::string_view> filter,
                        const std::optional<tov::ModelChoice>& choice) {
        return tov::hooks::model_filter_matches(filter, choice);
    }
};

}  // namespace brelk::desktop
