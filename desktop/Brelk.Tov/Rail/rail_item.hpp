#pragma once

// One entry of the left rail: a session, a flow, an item waiting for the user or
// a running subagent. Immutable: a change is a copy (the With... members) that
// replaces the old entry in its list, so the list's unchanged rows keep their
// delegates. Equality covers the stored members only; `Children` compares by
// identity, because a parent's branch of subagents is one live list shared by
// every copy of the parent.
//
//     auto item = RailItem::ForAttention(attention, "Fix the build");
//     item.Status();            // "Waiting for permission"
//     item.AccessibleName();    // "Fix the build · Waiting for permission"
//     RailItem::Flow("/p", "/p/flows/deploy.brelkflow").Title();   // "deploy"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "brelk/desktop/workspace_tabs.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "session_indicator.hpp"

namespace brelk::desktop {

class RailItemList;

class RailItem {
    Q_GADGET
    Q_MOC_INCLUDE("rail_item_list.hpp")
    Q_PROPERTY(QString tabKind READ tabKind FINAL)
    Q_PROPERTY(QString tabId READ tabId FINAL)
    Q_PROPERTY(QString title READ title WRITE setTitle FINAL)
    Q_PROPERTY(bool hasIndicator READ hasIndicator FINAL)
    Q_PROPERTY(brelk::desktop::SessionIndicator indicator READ indicatorOrIdle FINAL)
    Q_PROPERTY(QString status READ status FINAL)
    Q_PROPERTY(bool isEmptyDraft READ isEmptyDraft WRITE setIsEmptyDraft FINAL)
    Q_PROPERTY(bool canRemove READ canRemove WRITE setCanRemove FINAL)
    // The entries under this one (null: none); writing stores a copy of the given list's entries.
    Q_PROPERTY(
        brelk::desktop::RailItemList* children READ childrenObject WRITE setChildrenObject FINAL)
    Q_PROPERTY(QString removalTip READ removalTip FINAL)
    Q_PROPERTY(QString removalName READ removalName FINAL)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive FINAL)
    Q_PROPERTY(bool isWaiting READ isWaiting FINAL)
    Q_PROPERTY(bool isFlow READ isFlow FINAL)
    Q_PROPERTY(bool isSession READ isSession FINAL)
    Q_PROPERTY(bool showStatusIcon READ showStatusIcon FINAL)
    Q_PROPERTY(QString folder READ folder FINAL)
    Q_PROPERTY(QString worktreeBadge READ worktreeBadge FINAL)
    Q_PROPERTY(QString worktreeSuffix READ worktreeSuffix FINAL)
    Q_PROPERTY(QString tip READ tip FINAL)
    Q_PROPERTY(QString titleLead READ titleLead FINAL)
    Q_PROPERTY(QString titleText READ titleText FINAL)
    Q_PROPERTY(QString accessibleName READ accessibleName FINAL)

  public:
    using Children = std::shared_ptr<RailItemList>;  // null: no children

    RailItem() = default;
    RailItem(TabKey tab, QString title, std::optional<tov::Attention> attention);

    // The waiting-list entry of an attention; `title` is the session's title when known.
    static RailItem ForAttention(const tov::Attention& attention, std::optional<QString> title);
    // The entry of a flow file of the project.
    static RailItem Flow(const std::string& projectRoot, const std::string& flowPath);

    // Stored members.
    const TabKey& Tab() const noexcept { return tab_; }
    const QString& Title() const noexcept { return title_; }
    const std::optional<tov::Attention>& Attention() const noexcept { return attention_; }
    const std::optional<SessionIndicator>& Indicator() const noexcept { return indicator_; }
    bool IsEmptyDraft() const noexcept { return emptyDraft_; }
    bool CanRemove() const noexcept { return canRemove_; }
    const Children& ChildList() const noexcept { return children_; }
    bool IsActive() const noexcept { return active_; }
    const QString& Folder() const noexcept { return folder_; }
    const QString& WorktreeBadge() const noexcept { return worktreeBadge_; }
    const std::optional<QString>& StoredTip() const noexcept { return tip_; }

    // Copies with one member changed.
    // Plain stores.
    void setTitle(const QString& title) { title_ = title; }
    void setIsEmptyDraft(bool value) { emptyDraft_ = value; }
    void setCanRemove(bool value) { canRemove_ = value; }
    void setIsActive(bool value) { active_ = value; }
    void setChildrenObject(RailItemList* children);

    RailItem WithIndicator(std::optional<SessionIndicator> indicator) const;
    RailItem WithEmptyDraft(bool value) const;
    RailItem WithCanRemove(bool value) const;
    RailItem WithChildren(Children children) const;
    RailItem WithActive(bool value) const;
    RailItem WithFolder(QString folder) const;
    RailItem WithWorktreeBadge(QString badge) const;
    RailItem WithTip(std::optional<QString> tip) const;

    // Computed members.
    QString Status() const;
    QString RemovalTip() const;
    QString RemovalName() const;
    bool IsWaiting() const noexcept { return attention_.has_value(); }
    bool IsFlow() const noexcept { return tab_.Kind == "flow" && !attention_; }
    bool IsSession() const noexcept { return !IsFlow() && !IsWaiting(); }
    bool ShowStatusIcon() const noexcept {
        return IsSession() || (IsFlow() && indicator_.has_value());
    }
    QString WorktreeSuffix() const;
    QString TitleLead() const;
    QString TitleText() const;
    QString AccessibleName() const;
    // The stored tip, else the accessible name.
    QString Tip() const { return tip_ ? *tip_ : AccessibleName(); }

    // The lead of a subagent's title: "hook::" for hook subagents, else "sub::".
    static QString LeadOf(const QString& title);
    // The title without a leading "hook::" or, failing that, "sub::".
    static QString WithoutPrefix(const QString& title);

    friend bool operator==(const RailItem&, const RailItem&) = default;

  private:
    // The gadget's face for the views.
    QString tabKind() const { return QString::fromStdString(tab_.Kind); }
    QString tabId() const { return QString::fromStdString(tab_.Id); }
    QString title() const { return title_; }
    bool hasIndicator() const { return indicator_.has_value(); }
    SessionIndicator indicatorOrIdle() const { return indicator_.value_or(SessionIndicator()); }
    QString status() const { return Status(); }
    bool isEmptyDraft() const { return emptyDraft_; }
    bool canRemove() const { return canRemove_; }
    RailItemList* childrenObject() const;
    QString removalTip() const { return RemovalTip(); }
    QString removalName() const { return RemovalName(); }
    bool isActive() const { return active_; }
    bool isWaiting() const { return IsWaiting(); }
    bool isFlow() const { return IsFlow(); }
    bool isSession() const { return IsSession(); }
    bool showStatusIcon() const { return ShowStatusIcon(); }
    QString folder() const { return folder_; }
    QString worktreeBadge() const { return worktreeBadge_; }
    QString worktreeSuffix() const { return WorktreeSuffix(); }
    QString tip() const { return Tip(); }
    QString titleLead() const { return TitleLead(); }
    QString titleText() const { return TitleText(); }
    QString accessibleName() const { return AccessibleName(); }

    TabKey tab_;
    QString title_;
    std::optional<tov::Attention> attention_;
    std::optional<SessionIndicator> indicator_;
    bool emptyDraft_ = false;
    bool canRemove_ = false;
    Children children_;
    bool active_ = false;
    QString folder_;
    QString worktreeBadge_;
    std::optional<QString> tip_;
};

// A tab key for hashed maps.
struct TabKeyHash {
    std::size_t operator()(const TabKey& key) const noexcept {
        return std::hash<std::string>{}(key.Kind) * 31u ^ std::hash<std::string>{}(key.Id);
    }
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(brelk::desktop::RailItem)
