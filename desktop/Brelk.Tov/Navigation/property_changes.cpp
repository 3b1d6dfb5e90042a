/*
 * Turns Qt notify signals into callbacks through small relay objects that live as long as the
 * subscription. Observe reads a property once and rereads it on each notification, calling itself
 * for the rest of a dotted path. Combine joins two such streams in a shared state that stays
 * silent until both have delivered a first value.
 */
#include "property_changes.hpp"

#include <QMetaProperty>
#include <QPointer>
#include <optional>
#include <string_view>

namespace brelk::desktop {

namespace {

// Receives one property's change notifications.
class PropertyRelay final : public QObject {
    Q_OBJECT

  public:
    PropertyRelay(QObject* source, const QMetaProperty& property, std::function<void()> changed)
        : changed_(std::move(changed)) {
        // The signal is known only at run time, so the slot is looked up as a meta-method; having
        // no parameters, it fits a notify signal with or without arguments.
        const int slot = staticMetaObject.indexOfSlot("notify()");
        QObject::connect(source, property.notifySignal(), this, staticMetaObject.method(slot));
    }

  public slots:
    void notify() { changed_(); }

  private:
    std::function<void()> changed_;
};

}  // namespace

PropertySubscription PropertyChanges::Observe(QObject* object, const char* path, Next next) {
    if (object == nullptr) return {};
    const std::string_view full(path);
    const std::size_t dot = full.find('.');
    // Splits at the first dot only: "a.b.c" gives the head "a" and the rest "b.c", which the
    // nested call splits again.
    const std::string head(full.substr(0, dot));
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(head.c_str());
    if (index < 0 || !meta->property(index).hasNotifySignal()) return {};
    const QMetaProperty property = meta->property(index);
    QPointer<QObject> source(object);

    if (dot == std::string_view::npos) {
        auto relay = std::make_shared<PropertyRelay>(object, property, [source, property, next] {
            if (source) next(property.read(source));
        });
        next(property.read(object));
        return PropertySubscription(std::move(relay));
    }

    // Follows the object the outer property holds.
    const std::string rest(full.substr(dot + 1));
    // Shared, so that the direct call of follow and the copy in the relay replace the same inner
    // subscription.
    auto inner = std::make_shared<PropertySubscription>();
    auto follow = [inner, rest, next](const QVariant& outer) {
        // Drops the previous inner object first, so its later changes no longer reach next.
        inner->Reset();
        QObject* held = outer.value<QObject*>();
        *inner = Observe(held, rest.c_str(), next);
        if (!*inner) next(QVariant());
    };
    auto relay = std::make_shared<PropertyRelay>(object, property, [source, property, follow] {
        if (source) follow(property.read(source));
    });
    follow(property.read(object));
    struct Both {
        std::shared_ptr<PropertyRelay> outer;
        std::shared_ptr<PropertySubscription> inner;
    };
    return PropertySubscription(std::make_shared<Both>(Both{std::move(relay), std::move(inner)}));
}

PropertySubscription PropertyChanges::Combine(QObject* first, const char* firstPath,
                                              QObject* second, const char* secondPath,
                                              NextPair next) {
    struct State {
        std::optional<QVariant> a, b;
        bool ready = false;
        NextPair next;
        PropertySubscription first, second;
    };
    auto state = std::make_shared<State>();
    state->next = std::move(next);
    // The callbacks sit inside the state's own subscriptions, so they hold it weakly; a strong
    // pointer would form a cycle that is never freed.
    std::weak_ptr<State> weak = state;
    const auto part = [weak](std::optional<QVariant> State::*slot) {
        return [weak, slot](const QVariant& value) {
            const std::shared_ptr<State> s = weak.lock();
            if (!s) return;
            std::optional<QVariant>& held = (*s).*slot;
            if (s->ready && held == value) return;
            held = value;
            if (s->ready) s->next(*s->a, *s->b);
        };
    };
    // Both calls deliver their first values while ready is false, which fills a and b before they
    // are dereferenced below.
    state->first = Observe(first, firstPath, part(&State::a));
    state->second = Observe(second, secondPath, part(&State::b));
    if (!state->first || !state->second) return {};
    state->ready = true;
    state->next(*state->a, *state->b);
    return PropertySubscription(std::move(state));
}

}  // namespace brelk::desktop

#include "property_changes.moc"
