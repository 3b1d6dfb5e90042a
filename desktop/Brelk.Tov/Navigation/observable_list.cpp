/*
 * Gives both model roles the names by which QML delegates bind to a row's item.
 */
#include "observable_list.hpp"

namespace brelk::desktop {

ListModelBase::ListModelBase(QObject* parent) : QAbstractListModel(parent) {}

QHash<int, QByteArray> ListModelBase::roleNames() const {
    return {{ItemRole, "item"}, {Qt::DisplayRole, "modelData"}};
}

}  // namespace brelk::desktop
