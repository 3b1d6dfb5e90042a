#pragma once

// An observable list of rail entries for the views. Update brings it in line
// with a new sequence position by position: equal entries stay untouched,
// unequal ones are replaced in place, new ones appended and extra ones removed
// from the end, so an unchanged snapshot changes nothing the view sees.
//
//     list.Update(items);           // rows replaced, appended, trimmed
//     list.HighlightItems(key);     // isActive copies where it changed
//
// Roles: "item" (the RailItem) and one role per RailItem property (title,
// status, isActive, children, accessibleName ...).

#include <QAbstractListModel>
#include <optional>
#include <vector>

#include "rail_item.hpp"

namespace brelk::desktop {

class RailItemList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
  public:
    explicit RailItemList(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(items_.size()); }
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const RailItem& at(std::size_t index) const { return items_.at(index); }
    const std::vector<RailItem>& items() const { return items_; }

    void Update(const std::vector<RailItem>& items);
    void Replace(std::size_t index, RailItem item);
    void Append(RailItem item);
    void Clear();
    // The observable-collection face CollectionItems::Update works through.
    void append(const RailItem& item) { Append(item); }
    void replace(std::size_t index, const RailItem& item) { Replace(index, item); }
    void removeLast();
    // Copies the entries whose isActive differs from "its tab is the key" (none matches nothing).
    void HighlightItems(const std::optional<TabKey>& key);

    Q_INVOKABLE QVariant get(int index) const;

  signals:
    void countChanged();

  private:
    std::vector<RailItem> items_;
};

}  // namespace brelk::desktop
