#pragma once

// The text tab's view model as the Brelk.TextFileViews markup (and the program's view map) names
// it.

#include <QtQml/qqml.h>

#include "text_file_tab_view_model.hpp"

namespace brelk::desktop::qml {

struct TextFileTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TextFileTabViewModel)
    QML_NAMED_ELEMENT(TextFileTabViewModel)
    QML_UNCREATABLE("The shell makes its text file tabs.")
};

// The tab base, so that the markup tools know its members.
struct TextFileTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

struct TextFileFileTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FileTabViewModel)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
