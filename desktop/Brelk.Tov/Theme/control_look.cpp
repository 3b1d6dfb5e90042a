#include "control_look.hpp"

#include <QMetaProperty>

#include "style_sheet.hpp"

namespace brelk::desktop::theme {

void ConnectionSet::clear() {
    for (const auto& c : connections_) QObject::disconnect(c);
    connections_.clear();
}

namespace {

// A state property of the control, false where the control has none.
bool flag(const QObject* object, const char* name) {
    if (object == nullptr) return false;
    const QVariant value = object->property(name);
    return value.isValid() && value.toBool();
}

bool has(const QObject* object, const char* name) {
    return object != nullptr && object->metaObject()->indexOfProperty(name) >= 0;
}

}  // namespace

ControlLook::ControlLook(QObject* parent) : QObject(parent) { refresh(); }

void ControlLook::setControl(QObject* control) {
    if (control_ == control) return;
    control_ = control;
    watch_control();
    emit controlChanged();
    refresh();
}

void ControlLook::setKind(const QString& kind) {
    if (kind_ == kind) return;
    kind_ = kind;
    emit kindChanged();
    refresh();
}

void ControlLook::setClasses(const QStringList& classes) {
    if (classes_ == classes) return;
    classes_ = classes;
    emit classesChanged();
    refresh();
}

void ControlLook::setPart(const QString& part) {
    if (part_ == part) return;
    part_ = part;
    emit partChanged();
    refresh();
}

void ControlLook::setExtraStates(const QStringList& states) {
    if (extra_states_ == states) return;
    extra_states_ = states;
    emit extraStatesChanged();
    refresh();
}

void ControlLook::watch(QObject* object, const char* property) {
    if (object == nullptr) return;
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(property);
    if (index < 0) return;
    const QMetaProperty p = meta->property(index);
    if (!p.hasNotifySignal()) return;
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("refresh()"));
    watches_.add(QObject::connect(object, p.notifySignal(), this, slot));
}

void ControlLook::watch_control() {
    watches_.clear();
    QObject* control = control_.data();
    popup_ = nullptr;
    if (control == nullptr) return;
    for (const char* name : {"hovered", "down", "pressed", "enabled", "visualFocus", "activeFocus",
                             "checked", "checkable", "popup"}) {
        watch(control, name);
    }
    popup_ = control->property("popup").value<QObject*>();
    if (popup_ != nullptr) watch(popup_.data(), "visible");
}

QStringList ControlLook::read_states() const {
    QStringList s;
    const QObject* c = control_.data();
    if (c != nullptr) {
        if (flag(c, "hovered")) s << QStringLiteral("pointerover");
        if (flag(c, "down") || flag(c, "pressed")) s << QStringLiteral("pressed");
        if (has(c, "enabled") && !flag(c, "enabled")) s << QStringLiteral("disabled");
        if (flag(c, "visualFocus")) s << QStringLiteral("focus-visible");
        if (flag(c, "activeFocus")) s << QStringLiteral("focus");
        if (has(c, "checkable")) {
            if (flag(c, "checked")) s << QStringLiteral("checked");
            if (flag(c, "checkable") && !flag(c, "checked")) s << QStringLiteral("unchecked");
        }
        const QObject* popup = c->property("popup").value<QObject*>();
        if (popup != nullptr && flag(popup, "visible")) s << QStringLiteral("open");
    }
    return s + extra_states_;
}

void ControlLook::componentComplete() {
    complete_ = true;
    refresh();
}

void ControlLook::refresh() {
    if (!complete_) return;
    if (control_ != nullptr && control_->property("popup").value<QObject*>() != popup_.data())
        watch_control();
    const QStringList states = read_states();
    if (states != pseudo_) {
        pseudo_ = states;
        emit pseudoChanged();
    }
    QVariantMap values = StyleTable::resolve(kind_, classes_, pseudo_, part_);
    QVariantMap merged = values;
    if (!part_.isEmpty()) {
        const QVariantMap own = StyleTable::resolve(kind_, classes_, pseudo_, u"");
        for (auto it = own.cbegin(); it != own.cend(); ++it) {
            if (!merged.contains(it.key())) merged.insert(it.key(), it.value());
        }
    }
    if (values == values_ && merged == merged_) return;
    values_ = std::move(values);
    merged_ = std::move(merged);
    style_ = StyleLook::from(merged_);
    emit lookChanged();
}

}  // namespace brelk::desktop::theme
