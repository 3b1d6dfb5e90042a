#pragma once

// The round changes and changed files the templates bind, as their markup names them (the
// feed's rows and commands are named by Brelk.Sessions). The session view and the Git panel
// make every one of them; the templates only read.

#include <QtQml/qqml.h>

#include "file_change_item.hpp"
#include "round_feed.hpp"

namespace brelk::desktop::qml {

struct RoundChangesViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoundChangesViewModel)
    QML_NAMED_ELEMENT(RoundChangesViewModel)
    QML_UNCREATABLE("An agent row makes its round's changes.")
};

struct RoundChangesHeaderType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoundChangesHeader)
    QML_VALUE_TYPE(roundChangesHeader)
    QML_UNCREATABLE("Round changes make their header.")
};

struct FileChangeItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FileChangeItem)
    QML_VALUE_TYPE(fileChangeItem)
    QML_UNCREATABLE("Changed files come from the view models.")
};

struct CommandChangesItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::CommandChangesItem)
    QML_VALUE_TYPE(commandChangesItem)
    QML_UNCREATABLE("Changed files come from the view models.")
};

}  // namespace brelk::desktop::qml
