#pragma once

// Looks at what a view made, for Qt Tests of views: an item by its objectName, whether it shows,
// and the name it gives assistive tools.
//
//     QQuickItem* save = QuickItems::Named(window->contentItem(), "SaveHook");
//     QVERIFY(QuickItems::Shown(save));
//     QCOMPARE(QuickItems::AccessibleName(save), QStringLiteral("Save"));

#include <QAccessible>
#include <QQuickItem>
#include <QString>

namespace brelk::desktop {

struct QuickItems {
    // The item or the first item below it, depth first, with this objectName; null when none.
    static QQuickItem* Named(QQuickItem* item, const QString& name) {
        if (item == nullptr || item->objectName() == name) return item;
        for (QQuickItem* inner : item->childItems())
            if (QQuickItem* found = Named(inner, name)) return found;
        return nullptr;
    }

    // The item and every item it sits in are visible.
    static bool Shown(QQuickItem* item) { return item != nullptr && item->isVisible(); }

    static QString AccessibleName(QQuickItem* item) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
};

}  // namespace brelk::desktop
