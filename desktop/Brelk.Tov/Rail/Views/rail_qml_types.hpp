#pragma once

// The rail's C++ types as the Brelk.Rail views name them. The shell makes every one of them;
// the views only bind.

#include <QtQml/qqml.h>

#include "history_view_model.hpp"
#include "navigation_command.hpp"
#include "project_files_view_model.hpp"
#include "rail_item.hpp"
#include "rail_item_list.hpp"
#include "rail_subagents.hpp"
#include "rail_view_model.hpp"

namespace brelk::desktop::qml {

struct RailViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RailViewModel)
    QML_NAMED_ELEMENT(RailViewModel)
    QML_UNCREATABLE("The shell makes the rail.")
};

struct RailItemListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RailItemList)
    QML_NAMED_ELEMENT(RailItemList)
    QML_UNCREATABLE("The rail makes its lists.")
};

struct RailSubagentsType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RailSubagents)
    QML_NAMED_ELEMENT(RailSubagents)
    QML_UNCREATABLE("The rail makes its branches.")
};

struct RailItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RailItem)
    QML_VALUE_TYPE(railItem)
    QML_UNCREATABLE("The rail makes its entries.")
};

struct ProjectFilesViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProjectFilesViewModel)
    QML_NAMED_ELEMENT(ProjectFilesViewModel)
    QML_UNCREATABLE("The rail makes the file tree.")
};

struct ProjectFileNodeViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProjectFileNodeViewModel)
    QML_NAMED_ELEMENT(ProjectFileNodeViewModel)
    QML_UNCREATABLE("The file tree makes its rows.")
};

struct ProjectFileNodeListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProjectFileNodeList)
    QML_NAMED_ELEMENT(ProjectFileNodeList)
    QML_UNCREATABLE("The file tree makes its lists.")
};

struct HistoryViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HistoryViewModel)
    QML_NAMED_ELEMENT(HistoryViewModel)
    QML_UNCREATABLE("The shell makes the history tab.")
};

struct HistoryRowListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HistoryRowList)
    QML_NAMED_ELEMENT(HistoryRowList)
    QML_UNCREATABLE("The history tab makes its rows.")
};

struct HistoryRowType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HistoryRow)
    QML_VALUE_TYPE(historyRow)
    QML_UNCREATABLE("The history tab makes its rows.")
};

// The tab base, so that the markup tools know its members.
struct RailTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

// An entry's indicator and the rail's commands, so that the markup tools know their members.
struct RailIndicatorType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionIndicator)
    QML_ANONYMOUS
};

struct RailCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
