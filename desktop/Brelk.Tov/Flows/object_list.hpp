#pragma once

// A list model of view-model objects for the flow editor's views: the row's object is the
// role "item" (and "modelData"), `count` follows the length. Unlike the navigation's
// ObservableList it also inserts and removes anywhere and replaces its whole content in one
// reset, which the canvas needs for thousands of nodes. The view may add and remove
// entries (a selection) through `add`, `remove` and `clear`; every change is announced.
// Holds the objects without owning them. Interface thread only.
//
//     ObjectList<FlowNodeViewModel> nodes;
//     nodes.append(node);  nodes.removeAt(3);  nodes.assign(rebuilt);

#include <QList>
#include <QObject>
#include <cstddef>
#include <vector>

#include "observable_list.hpp"

namespace brelk::desktop {

class ObjectListModel : public brelk::desktop::ListModelBase {
    Q_OBJECT

  public:
    explicit ObjectListModel(QObject* parent = nullptr) : ListModelBase(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(items_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;

    Q_INVOKABLE QObject* get(int row) const {
        return row >= 0 && row < items_.size() ? items_.at(row) : nullptr;
    }
    Q_INVOKABLE void add(QObject* item);
    Q_INVOKABLE void remove(QObject* item);
    Q_INVOKABLE void clear();

    std::size_t size() const noexcept { return std::size_t(items_.size()); }
    bool empty() const noexcept { return items_.isEmpty(); }
    qsizetype indexOf(const QObject* item) const { return items_.indexOf(item); }

  protected:
    void appendObject(QObject* item);
    void insertObject(std::size_t at, QObject* item);
    void replaceObject(std::size_t at, QObject* item);
    void removeObjectAt(std::size_t at);
    void assignObjects(QList<QObject*> items);

    QList<QObject*> items_;
};

template <class T>
class ObjectList final : public ObjectListModel {
  public:
    explicit ObjectList(QObject* parent = nullptr) : ObjectListModel(parent) {}

    T* at(std::size_t i) const { return static_cast<T*>(items_.at(qsizetype(i))); }
    T* front() const { return items_.isEmpty() ? nullptr : at(0); }
    std::vector<T*> toVector() const {
        std::vector<T*> out;
        out.reserve(items_.size());
        for (QObject* item : items_) out.push_back(static_cast<T*>(item));
        return out;
    }

    void append(T* item) { appendObject(item); }
    void insert(std::size_t i, T* item) { insertObject(i, item); }
    void replace(std::size_t i, T* item) { replaceObject(i, item); }
    void removeAt(std::size_t i) { removeObjectAt(i); }
    void removeLast() { removeObjectAt(size() - 1); }
    void assign(const std::vector<T*>& items) {
        assignObjects(QList<QObject*>(items.begin(), items.end()));
    }
};

}  // namespace brelk::desktop
