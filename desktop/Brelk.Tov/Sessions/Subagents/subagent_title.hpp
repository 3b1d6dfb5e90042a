#pragma once

// The two title prefixes of runs that are not the user's own: "hook::" marks a
// hook run, "sub::" a subagent. Ordinal and case-sensitive.
//
//     SubagentTitle::Format("Review")         // "sub::Review"
//     SubagentTitle::LeadOf("hook::lint")     // "hook::"
//     SubagentTitle::WithoutPrefix("sub::A")  // "A"

#include <QString>

namespace brelk::desktop {

struct SubagentTitle {
    static inline const QString kHook = QStringLiteral("hook::");
    static inline const QString kSub = QStringLiteral("sub::");

    // "hook::" for a hook title (longer than the bare prefix), else "sub::".
    static QString LeadOf(const QString& title);
    // The title without its "hook::" or "sub::" prefix; other titles unchanged.
    static QString WithoutPrefix(const QString& title);
    // The lead followed by the title without its prefix: a plain title gains "sub::".
    static QString Format(const QString& title);
};

}  // namespace brelk::desktop
