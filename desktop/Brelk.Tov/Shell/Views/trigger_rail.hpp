#pragma once

// What the rail's Hooks section binds until its own rail exists: an empty list of entries and a
// New command that cannot run.

#include <QAbstractListModel>
#include <QObject>

#include "navigation_command.hpp"

namespace brelk::desktop {

// A command that never runs.
class InertCommand final : public UiCommand {
    Q_OBJECT
  public:
    using UiCommand::UiCommand;
    bool canExecute(const QVariant& = {}) const override { return false; }
    void execute(const QVariant& = {}) override {}
};

// The entries of a section, each a row (role "item"); always empty.
class EmptyRailItems final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count CONSTANT FINAL)
  public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& = {}) const override { return 0; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole + 1, "item"}}; }
    int count() const { return 0; }
};

class TriggerRail : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* items READ items CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* newCommand READ newCommand CONSTANT FINAL)
  public:
    explicit TriggerRail(QObject* parent = nullptr)
        : QObject(parent), items_(new EmptyRailItems(this)), new_(new InertCommand(this)) {}
    QObject* items() const { return items_; }
    UiCommand* newCommand() const { return new_; }

  private:
    EmptyRailItems* items_;
    InertCommand* new_;
};

}  // namespace brelk::desktop
