#include "resource_selector.hpp"

#include <QMutexLocker>
#include <QQmlEngine>
#include <QQmlFileSelector>

namespace brelk::desktop::theme {

ResourceSelector* ResourceSelector::Install(QQmlEngine& engine, const QStringList& extraSelectors) {
    // An application engine brings a file selector of its own: it would choose a second time.
    if (auto* own = engine.findChild<QQmlFileSelector*>(QString(), Qt::FindDirectChildrenOnly)) {
        own->setExtraSelectors(extraSelectors);
        for (QQmlAbstractUrlInterceptor* interceptor : engine.urlInterceptors())
            engine.removeUrlInterceptor(interceptor);
    }
    auto* selector = new ResourceSelector(extraSelectors, &engine);
    engine.addUrlInterceptor(selector);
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
