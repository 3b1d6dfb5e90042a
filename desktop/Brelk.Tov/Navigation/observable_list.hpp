#pragma once

// A list model of values or object pointers for the views: the item of a row is the role
// "item" (and "modelData", as QML's own lists name it), `count` follows the length. Changes
// are announced per row: an append or insertion, an in-place replacement, a removal from the end;
// at the front, several rows at once: a removal or an insertion; and all rows at once, a reset.
//
//     ObservableList<TabViewModel*> tabs;
//     CollectionItems::Update(tabs, std::span<TabViewModel* const>(next));
//
// Holds object pointers without owning them. Interface thread only.

#include <QAbstractListModel>
#include <QList>
#include <QVariant>
#include <algorithm>
#include <cstddef>
#include <span>

namespace brelk::desktop {

class ListModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged FINAL)

  public:
    enum Roles { ItemRole = Qt::UserRole + 1 };

    explicit ListModelBase(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override = 0;
    QHash<int, QByteArray> roleNames() const override;

  signals:
    void countChanged();
};

template <class T>
class ObservableList final : public ListModelBase {
  public:
    explicit ObservableList(QObject* parent = nullptr) : ListModelBase(parent) {}

    std::size_t size() const noexcept { return std::size_t(items_.size()); }
    const T& at(std::size_t i) const { return items_.at(qsizetype(i)); }
    const QList<T>& items() const noexcept { return items_; }

    void append(const T& item) {
        const int row = int(items_.size());
        beginInsertRows({}, row, row);
        items_.append(item);
        endInsertRows();
        emit countChanged();
    }
    void insert(std::size_t i, const T& item) {
        const int row = int(i);
        beginInsertRows({}, row, row);
        items_.insert(qsizetype(i), item);
        endInsertRows();
        emit countChanged();
    }
    void replace(std::size_t i, const T& item) {
        items_[qsizetype(i)] = item;
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
    void removeLast() {
        const int row = int(items_.size()) - 1;
        beginRemoveRows({}, row, row);
        items_.removeLast();
        endRemoveRows();
        emit countChanged();
    }

    void removeFirst(std::size_t n) {
        if (n == 0) return;
        beginRemoveRows({}, 0, int(n) - 1);
        items_.remove(0, qsizetype(n));
        endRemoveRows();
        emit countChanged();
    }
    void prepend(std::span<const T> items) {
        if (items.empty()) return;
        beginInsertRows({}, 0, int(items.size()) - 1);
        items_.insert(0, qsizetype(items.size()), T{});
        std::ranges::copy(items, items_.begin());
        endInsertRows();
        emit countChanged();
    }

    void assign(std::span<const T> items) {
        const bool resized = std::size_t(items_.size()) != items.size();
        beginResetModel();
        items_ = QList<T>(items.begin(), items.end());
        endResetModel();
        if (resized) emit countChanged();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(items_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= items_.size()) return {};
        if (role != ItemRole && role != Qt::DisplayRole) return {};
        return QVariant::fromValue(items_.at(index.row()));
    }

  private:
    QList<T> items_;
};

}  // namespace brelk::desktop
