#include "resource_selector.hpp"

#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlFileSelector>

namespace brelk::desktop::theme {

ResourceSelector* ResourceSelector::Install(QQmlEngine& engine, const QStringList& extraSelectors) {
    // An application engine adds the file selector of its own as it loads its first file (one
    // made before, told the same selectors, stands in for it): only this one chooses, else each
    // URL would be chosen for a second time.
    auto* own = engine.findChild<QQmlFileSelector*>(QString(), Qt::FindDirectChildrenOnly);
    if (!own) own = new QQmlFileSelector(&engine, &engine);
    own->setExtraSelectors(extraSelectors);
    auto* selector = new ResourceSelector(extraSelectors, &engine);
    const auto only = [&engine, selector] {
        for (QQmlAbstractUrlInterceptor* interceptor : engine.urlInterceptors())
            if (interceptor != selector) engine.removeUrlInterceptor(interceptor);
    };
    only();
    engine.addUrlInterceptor(selector);
    if (auto* application = qobject_cast<QQmlApplicationEngine*>(&engine))
        QObject::connect(application, &QQmlApplicationEngine::objectCreated, selector, only);
    return selector;
}

ResourceSelector::ResourceSelector(const QStringList& extraSelectors, QObject* parent)
    : QObject(parent) {
    selector_.setExtraSelectors(extraSelectors);
}

QUrl ResourceSelector::intercept(const QUrl& url, DataType type) {
    // A qmldir names the files of its module itself; the chosen file is asked for again.
    if (type == QmldirFile) return url;
    const bool resource = url.scheme() == u"qrc";
    QMutexLocker lock(&mutex_);
    if (resource) {
        if (const auto kept = chosen_.constFind(url); kept != chosen_.cend()) return *kept;
    }
    ++looks_;
    const QUrl chosen = selector_.select(url);
    if (resource) chosen_.insert(url, chosen);
    return chosen;
}

int ResourceSelector::Looks() const {
    QMutexLocker lock(&mutex_);
    return looks_;
}

}  // namespace brelk::desktop::theme
