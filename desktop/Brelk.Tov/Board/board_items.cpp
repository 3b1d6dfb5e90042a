/*
 * Turns host records into the texts and flags that the board's rows bind to. Most getters compute
 * their result from the stored record on each call, with fallbacks for absent or blank titles.
 * Only an entry's detail and expanded state change with notice; both setters also announce
 * showDetail, which is derived from the two. Marks that tell equal titles apart are supplied from
 * outside and appended to the title.
 */
#include "board_items.hpp"

#include <chrono>

#include "brelk/common/text.hpp"
#include "brelk/desktop/board_records.hpp"
#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

namespace {

using common::text::is_blank;

// Treats absent, empty and white-space-only text alike, which the title and detail fallbacks rely
// on.
bool Blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

QString Number(qint64 id) { return QStringLiteral("#") + QString::number(id); }

}  // namespace

tov::codec::UtcTime BoardNow() {
    // The system clock's tick differs between platforms, so the time is brought to nanoseconds
    // explicitly.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// "user" fails on its length, and an id with "A" to "F" fails on its case.
bool IsSessionIdForm(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The last two initializers read entry_, not the parameter, which has been moved from by then.
// This needs entry_ to stay declared before them. A row that arrives with detail text starts
// unfolded.
BoardEntryItem::BoardEntryItem(tov::BoardEntry entry, BoardClock now, QObject* parent)
    : QObject(parent),
      entry_(std::move(entry)),
      now_(std::move(now)),
      detail_(entry_.detail),
      expanded_(entry_.detail.has_value() && !entry_.detail->empty()) {}

QString BoardEntryItem::idText() const { return Number(entry_.id); }
QString BoardEntryItem::kind() const { return ToQString(entry_.kind); }
QString BoardEntryItem::summary() const { return ToQString(entry_.summary); }
QString BoardEntryItem::sessionId() const {
    return entry_.session_id ? ToQString(*entry_.session_id) : QString();
}

// The property is constant, so views are not told of a later change: the mark has to be set before
// the row is shown.
QString BoardEntryItem::author() const {
    if (!Blank(entry_.author_title))
        return author_mark_.isEmpty() ? ToQString(*entry_.author_title)
                                      : ToQString(*entry_.author_title) + u' ' + author_mark_;
    if (entry_.session_id) return ToQString(*entry_.session_id);
    return QStringLiteral("User");
}

QString BoardEntryItem::authorModel() const {
    return entry_.author_model ? ToQString(*entry_.author_model) : QString();
}
bool BoardEntryItem::hasAuthorModel() const {
    return entry_.author_model && !entry_.author_model->empty();
}

QString BoardEntryItem::ageLabel() const {
    // An empty clock falls back to BoardNow. The age is measured at the time of the call, but no
    // signal announces that it has grown.
    return ToQString(BoardFreshness::FormatAge(entry_.created_utc, now_ ? now_() : BoardNow()));
}

// The link shows only where opening it can work: a session's own id, never "user" or other text.
bool BoardEntryItem::hasSessionLink() const {
    return entry_.session_id && IsSessionIdForm(*entry_.session_id);
}

QString BoardEntryItem::accessibleName() const {
    return idText() + u' ' + kind() + u' ' + summary();
}

QString BoardEntryItem::detail() const { return detail_ ? ToQString(*detail_) : QString(); }

// Absent and empty detail count as different here, so going from one to the other still emits,
// though showDetail stays false for both.
void BoardEntryItem::SetDetail(std::optional<std::string> detail) {
    if (detail_ == detail) return;
    detail_ = std::move(detail);
    emit detailChanged();
    emit showDetailChanged();
}

void BoardEntryItem::SetExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    emit expandedChanged();
    emit showDetailChanged();
    emit unfoldLabelChanged();
}

// An expanded row without detail text shows no detail area; it appears once SetDetail brings text.
bool BoardEntryItem::showDetail() const { return expanded_ && !Blank(detail_); }

QString BoardEntryItem::unfoldLabel() const {
    return TovText::Text(expanded_ ? tov_keys::BoardCollapse : tov_keys::BoardUnfold);
}

QString PeerMessageItem::idText() const { return Number(Message.id); }
// A target id that is present but blank makes a channel message, not a direct one.
bool PeerMessageItem::isDirect() const { return !Blank(Message.to_session_id); }

QString PeerMessageItem::badge() const {
    return TovText::Text(isDirect() ? tov_keys::MessagesDirectBadge
                                    : tov_keys::MessagesChannelBadge);
}

QString PeerMessageItem::fromLabel() const {
    if (Blank(Message.from_title)) return ToQString(Message.from_session_id);
    return FromMark.isEmpty() ? ToQString(*Message.from_title)
                              : ToQString(*Message.from_title) + u' ' + FromMark;
}

QString PeerMessageItem::routeLabel() const {
    if (!isDirect()) return fromLabel();
    // Tests for presence, not for blankness: with no target title the id stands after the arrow,
    // while an empty title leaves nothing there.
    if (!Message.to_title)
        return fromLabel() + QStringLiteral(" → ") + ToQString(*Message.to_session_id);
    const QString to = ToMark.isEmpty() ? ToQString(*Message.to_title)
                                        : ToQString(*Message.to_title) + u' ' + ToMark;
    return fromLabel() + QStringLiteral(" → ") + to;
}

QString PeerMessageItem::timeLabel() const { return TovText::LocalTime(Message.created_utc); }

QString PeerMessageItem::body() const { return ToQString(Message.body); }

PeerTargetOption PeerTargetOption::Channel() {
    return {std::nullopt, TovText::Text(tov_keys::MessagesChannel).toStdString()};
}

// The title is baked into the label, and equality covers the label. A renamed session therefore
// gives an option unequal to the old one, though the id is the same.
PeerTargetOption PeerTargetOption::Session(const std::string& id, const std::string& title) {
    return {id, TovText::Format(tov_keys::MessagesDirectTo, title).toStdString()};
}

QString PeerTargetOption::label() const { return ToQString(Label); }
QString PeerTargetOption::sessionId() const {
    return SessionId ? ToQString(*SessionId) : QString();
}

}  // namespace brelk::desktop
