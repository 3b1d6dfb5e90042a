#include "edit_pending_dialog.hpp"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QWindow>
#include <memory>

#include "brelk/desktop/tov_text_format.hpp"
#include "window_centre.hpp"

namespace brelk::desktop {

EditPendingDialog::EditPendingDialog(tov::PendingMessage message, SaveAction save, QObject* parent)
    : QObject(parent),
      message_(std::move(message)),
      save_(std::move(save)),
      text_(QString::fromStdString(message_.text)) {}

void EditPendingDialog::setText(const QString& text) {
    if (text_ == text) return;
    const bool could = canSave();
    text_ = text;
    emit textChanged();
    if (could != canSave()) emit canSaveChanged();
}

bool EditPendingDialog::canSave() const {
    return !message_.attachments.empty() || !text_.trimmed().isEmpty();
}

QStringList EditPendingDialog::attachmentNames() const {
    QStringList names;
    for (const auto& attachment : message_.attachments)
        names << QString::fromStdString(attachment.name);
    return names;
}

EditPendingTexts EditPendingDialog::texts() {
    return {.title = TovText::Text(tov_keys::QueuedMessage),
            .heading = TovText::Text(tov_keys::EditMessage),
            .editor = TovText::Text(tov_keys::MessageText),
            .cancel = TovText::Text(tov_keys::Cancel),
            .save = TovText::Text(tov_keys::Save)};
}

void EditPendingDialog::save() {
    if (busy_ || !canSave()) return;
    SetBusy(true);
    save_(text_, [self = QPointer<EditPendingDialog>(this)](const tov::CommandReply& reply) {
        if (!self) return;
        if (reply.error) {
            self->error_text_ = QString::fromStdString(*reply.error);
            emit self->errorTextChanged();
            self->SetBusy(false);
            return;
        }
        emit self->closed();
    });
}

void EditPendingDialog::cancel() {
    if (busy_) return;
    emit closed();
}

void EditPendingDialog::SetBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

namespace {

// A dim layer over the owner's content while the dialog is open, as the program's other
// modal cards have; it takes the pointer, so nothing behind reacts. Gone with the dialog.
void DimOwnerWhileOpen(QQmlEngine& engine, QWindow* owner, QWindow* dialog) {
    auto* quick = qobject_cast<QQuickWindow*>(owner);
    if (quick == nullptr || quick->contentItem() == nullptr) return;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\n"
        "Rectangle { objectName: \"EditMessageBackdrop\"; anchors.fill: parent; z: 1e6;"
        " color: \"#55000000\"; MouseArea { anchors.fill: parent;"
        " acceptedButtons: Qt.AllButtons; hoverEnabled: true;"
        " onWheel: (wheel) => wheel.accepted = true } }",
        QUrl());
    // Placed in the owner before its bindings complete, so it fills the owner from the start.
    std::unique_ptr<QObject> made(component.beginCreate(engine.rootContext()));
    auto* backdrop = qobject_cast<QQuickItem*>(made.get());
    if (backdrop == nullptr) return;
    backdrop->setParentItem(quick->contentItem());
    component.completeCreate();
    backdrop->setParent(dialog);  // freed with the dialog
    made.release();
}

}  // namespace

QWindow* EditPendingDialog::Open(QQmlEngine& engine, QWindow* owner, tov::PendingMessage message,
                                 SaveAction save) {
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/Brelk/Sessions/EditPendingDialog.qml")));
    if (!component.isReady()) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    // Both are freed here unless the window comes up; then the window owns itself and the model.
    auto owned_model = std::make_unique<EditPendingDialog>(std::move(message), std::move(save));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(owned_model.get())}}));
    auto* window = qobject_cast<QWindow*>(object.get());
    if (!window) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    object.release();
    EditPendingDialog* model = owned_model.release();
    model->setParent(window);
    CentreOver(*window, owner);
    DimOwnerWhileOpen(engine, owner, window);
    QObject::connect(model, &EditPendingDialog::closed, window, &QWindow::close);
    QObject::connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (!visible) window->deleteLater();
    });
    window->show();
    return window;
}

}  // namespace brelk::desktop
