#include "object_list.hpp"

namespace brelk::desktop {

QVariant ObjectListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= items_.size()) return {};
    if (role != ItemRole && role != Qt::DisplayRole) return {};
    return QVariant::fromValue(items_.at(index.row()));
}

void ObjectListModel::add(QObject* item) {
    if (item) appendObject(item);
}

void ObjectListModel::remove(QObject* item) {
    if (const auto at = items_.indexOf(item); at >= 0) removeObjectAt(std::size_t(at));
}

void ObjectListModel::clear() {
    if (items_.isEmpty()) return;
    assignObjects({});
}

void ObjectListModel::appendObject(QObject* item) { insertObject(size(), item); }

void ObjectListModel::insertObject(std::size_t at, QObject* item) {
    const int row = int(at);
    beginInsertRows({}, row, row);
    items_.insert(qsizetype(at), item);
    endInsertRows();
    emit countChanged();
}

void ObjectListModel::replaceObject(std::size_t at, QObject* item) {
    items_[qsizetype(at)] = item;
    const QModelIndex changed = index(int(at));
    emit dataChanged(changed, changed);
}

void ObjectListModel::removeObjectAt(std::size_t at) {
    const int row = int(at);
    beginRemoveRows({}, row, row);
    items_.removeAt(qsizetype(at));
    endRemoveRows();
    emit countChanged();
}

void ObjectListModel::assignObjects(QList<QObject*> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    emit countChanged();
}

}  // namespace brelk::desktop
