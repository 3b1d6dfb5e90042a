/*
 * Splits a title into lead and remainder, with IsHook deciding both, so that formatting an already
 * prefixed title leaves it unchanged.
 */
#include "subagent_title.hpp"

namespace brelk::desktop {

namespace {
bool IsHook(const QString& title) {
    // The prefix has six characters, so a bare "hook::" passes too.
    return title.size() > 5 && title.startsWith(SubagentTitle::kHook);
}
}  // namespace

QString SubagentTitle::LeadOf(const QString& title) { return IsHook(title) ? kHook : kSub; }

QString SubagentTitle::WithoutPrefix(const QString& title) {
    if (IsHook(title)) return title.mid(kHook.size());
    if (title.size() >= 5 && title.startsWith(kSub)) return title.mid(kSub.size());
    return title;
}

QString SubagentTitle::Format(const QString& title) { return LeadOf(title) + WithoutPrefix(title); }

}  // namespace brelk::desktop
