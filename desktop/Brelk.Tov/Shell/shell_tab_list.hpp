#pragma once

// The open tabs of the shell in strip order, as a list model: roles "tab" and "tabViewModel" are
// the tab object (the second for a delegate that has a `tab` of its own), the display role its
// title. The list does not own the tabs.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <vector>

#include "tab_view_model.hpp"

namespace brelk::desktop {

class ShellTabList final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

  public:
    enum Roles { TabRole = Qt::UserRole + 1, TabViewModelRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(tabs_.size()); }
    bool empty() const { return tabs_.empty(); }
    const std::vector<TabViewModel*>& Items() const { return tabs_; }
    TabViewModel* At(int index) const { return tabs_.at(static_cast<std::size_t>(index)); }
    // -1 when absent.
    int IndexOf(const TabViewModel* tab) const;
    // The open tab with this key, or null.
    TabViewModel* Find(const TabKey& key) const;

    void Append(TabViewModel* tab);
    void RemoveAt(int index);
    void Move(int from, int to);
    void Clear();

  signals:
    void countChanged();

  private:
    // Numbers the tabs that read the same (TabViewModel::titleNumber).
    void NumberEqualTitles();

    std::vector<TabViewModel*> tabs_;
};

}  // namespace brelk::desktop
