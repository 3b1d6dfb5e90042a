#pragma once

// Rounds of a session's feed as the feed shows them. Rounds are cut at prompts, model and
// effort changes and round ends; in a finished round everything up to its last tool call,
// permission or thinking row folds into one "Intermediate calls" item, and the thinking rows
// of each stretch merge into one "Thinking" item. Items of the previous pass are reused
// while they cover the same rows, so that what the view expanded stays expanded.
//
//     items = RoundFeed::Group(rows, shown_items, owner);   // new items are owned by `owner`
//
// Also the presentation of a round's changed files (RoundChangesViewModel and its header).
// Interface thread only.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "brelk/tov_contracts/feed_row.hpp"
#include "feed_item.hpp"
#include "file_change_item.hpp"

namespace brelk::desktop {

class FeedRowViewModel;

// The header of a round's changed files: "Files changed: 3 · " "+10" " −4" " (partial line count)".
struct RoundChangesHeader {
    Q_GADGET
    Q_PROPERTY(QString prefix MEMBER Prefix CONSTANT FINAL)
    Q_PROPERTY(QString additions MEMBER Additions CONSTANT FINAL)
    Q_PROPERTY(QString removals MEMBER Removals CONSTANT FINAL)
    Q_PROPERTY(QString suffix MEMBER Suffix CONSTANT FINAL)
    Q_PROPERTY(QString text READ Text CONSTANT FINAL)

  public:
    QString Prefix;
    QString Additions;
    QString Removals;
    QString Suffix;

    QString Text() const { return Prefix + Additions + Removals + Suffix; }
    friend bool operator==(const RoundChangesHeader&, const RoundChangesHeader&) = default;
};

class RoundChangesViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString headerText READ headerText CONSTANT FINAL)
    Q_PROPERTY(QString headerPrefix READ headerPrefix CONSTANT FINAL)
    Q_PROPERTY(QString headerAdditions READ headerAdditions CONSTANT FINAL)
    Q_PROPERTY(QString headerRemovals READ headerRemovals CONSTANT FINAL)
    Q_PROPERTY(QString headerSuffix READ headerSuffix CONSTANT FINAL)
    Q_PROPERTY(bool hasNetChanges READ hasNetChanges CONSTANT FINAL)
    Q_PROPERTY(bool hasCommandChanges READ hasCommandChanges CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::RoundChangesHeader header READ Header CONSTANT FINAL)
    Q_PROPERTY(QVariantList net READ net CONSTANT FINAL)
    Q_PROPERTY(QVariantList commands READ commands CONSTANT FINAL)

  public:
    RoundChangesViewModel(tov::RoundFileChanges changes, RoundChangesHeader header,
                          QObject* parent = nullptr)
        : QObject(parent), changes_(std::move(changes)), header_(std::move(header)) {}

    static RoundChangesHeader CreateHeader(const tov::RoundFileChanges& changes);

    const tov::RoundFileChanges& Changes() const noexcept { return changes_; }
    const RoundChangesHeader& Header() const noexcept { return header_; }
    const std::vector<tov::FileChange>& Net() const noexcept { return changes_.net; }
    const std::vector<tov::CommandFileChanges>& Commands() const noexcept {
        return changes_.commands;
    }
    bool hasNetChanges() const noexcept { return !changes_.net.empty(); }
    bool hasCommandChanges() const noexcept { return !changes_.commands.empty(); }
    QString headerText() const { return header_.Text(); }
    QString headerPrefix() const { return header_.Prefix; }
    QString headerAdditions() const { return header_.Additions; }
    QString headerRemovals() const { return header_.Removals; }
    QString headerSuffix() const { return header_.Suffix; }
    // The lists as the views read them: FileChangeItem and CommandChangesItem values.
    QVariantList net() const { return FileChangeItem::List(changes_.net); }
    QVariantList commands() const { return CommandChangesItem::List(changes_.commands); }

  private:
    tov::RoundFileChanges changes_;
    RoundChangesHeader header_;
};

// The folded head of a finished round. Rows and items are fixed at creation.
class RoundCalls final : public QObject, public IFeedItem {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ itemsValue CONSTANT FINAL)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT FINAL)
    Q_PROPERTY(bool isExpanded READ IsExpanded WRITE SetIsExpanded NOTIFY isExpandedChanged FINAL)

  public:
    RoundCalls(std::vector<FeedRowViewModel*> rows, std::vector<QObject*> items,
               QObject* parent = nullptr)
        : QObject(parent), rows_(std::move(rows)), items_(std::move(items)) {}

    const std::vector<FeedRowViewModel*>& Rows() const noexcept { return rows_; }
    const std::vector<QObject*>& Items() const noexcept { return items_; }
    QVariantList itemsValue() const;
    QString accessibleName() const;
    bool IsExpanded() const noexcept { return is_expanded_; }
    void SetIsExpanded(bool expanded) {
        if (is_expanded_ == expanded) return;
        is_expanded_ = expanded;
        emit isExpandedChanged();
    }

  signals:
    void isExpandedChanged();

  private:
    std::vector<FeedRowViewModel*> rows_;
    std::vector<QObject*> items_;
    bool is_expanded_ = false;
};

// The thinking rows of one stretch of a round, grown in place while the round streams.
class RoundThoughts final : public QObject, public IFeedItem {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rowsValue NOTIFY rowsChanged FINAL)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT FINAL)
    Q_PROPERTY(bool isExpanded READ IsExpanded WRITE SetIsExpanded NOTIFY isExpandedChanged FINAL)

  public:
    explicit RoundThoughts(std::vector<FeedRowViewModel*> rows, QObject* parent = nullptr)
        : QObject(parent), rows_(std::move(rows)) {}

    const std::vector<FeedRowViewModel*>& Rows() const noexcept { return rows_; }
    QVariantList rowsValue() const;
    QString accessibleName() const;
    bool IsExpanded() const noexcept { return is_expanded_; }
    void SetIsExpanded(bool expanded) {
        if (is_expanded_ == expanded) return;
        is_expanded_ = expanded;
        emit isExpandedChanged();
    }

    // Whether the rows begin with the rows this item covers, the same objects in order.
    bool Covers(std::span<FeedRowViewModel* const> rows) const;
    // Takes the longer list of rows; announces rows when it grew.
    void Extend(std::span<FeedRowViewModel* const> rows);

  signals:
    void rowsChanged();
    void isExpandedChanged();

  private:
    std::vector<FeedRowViewModel*> rows_;
    bool is_expanded_ = false;
};

struct RoundFeed {
    using CallsIndex = std::unordered_map<std::int32_t, RoundCalls*>;
    using ThoughtsIndex = std::unordered_map<std::int32_t, RoundThoughts*>;

    // The feed items of the window's rows; `previous` are the items shown now, of any type.
    // New RoundCalls and RoundThoughts are owned by `owner`.
    static std::vector<QObject*> Group(std::span<FeedRowViewModel* const> rows,
                                       std::span<QObject* const> previous, QObject* owner);
    static std::vector<QObject*> Round(std::span<FeedRowViewModel* const> rows, bool finished,
                                       const CallsIndex& calls, const ThoughtsIndex& thoughts,
                                       QObject* owner);
    static std::vector<QObject*> Present(std::span<FeedRowViewModel* const> rows,
                                         const ThoughtsIndex& thoughts, QObject* owner);
};

}  // namespace brelk::desktop
