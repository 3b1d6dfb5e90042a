#pragma once

// Shows what a loaded QML component makes in a window of its own, for Qt Tests of views.
//
//     auto window = ShowInWindow(component, {{"row", QVariant::fromValue(row)}}, {640, 480},
//     ItemFit::Width);

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QTest>
#include <QVariantMap>
#include <QtDebug>
#include <memory>

namespace brelk::desktop {

// How the item takes the window's size once it is in it.
enum class ItemFit { None, Width, Both };

// The component's object, an Item, in a window of `size` that is shown and exposed; null (with
// the component's errors logged) when the markup fails, makes no Item or the window never shows.
inline std::unique_ptr<QQuickWindow> ShowInWindow(QQmlComponent& component,
                                                  const QVariantMap& properties, QSize size,
                                                  ItemFit fit) {
    if (component.isError()) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    auto window = std::make_unique<QQuickWindow>();
    window->resize(size);
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    if (!item) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    item->setParentItem(window->contentItem());
    item->setParent(window.get());
    object.release();
    if (fit == ItemFit::Width) item->setWidth(size.width());
    if (fit == ItemFit::Both) item->setSize(size);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
}

}  // namespace brelk::desktop
