#pragma once

// The editor of a queued message: a modal window with the message's text, its attachments
// (not changeable here), an error line and Cancel and Save. Save sends the edited text through
// the save action it was given and closes on success; a refusal keeps the window open with
// the host's error. The window (EditPendingDialog.qml) binds this model.
//
//     auto* dialog = EditPendingDialog::Open(engine, owner, card->Message(),
//         [tab, key](QString text, ReplyDone done) { tab->EditPendingAsync(key, text.toStdString(),
//         done); });
//
// Interface thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "record_items.hpp"

class QQmlEngine;
class QWindow;

namespace brelk::desktop {

// The editor's fixed texts: "Queued message", "Edit message", "Message text", "Cancel", "Save".
struct EditPendingTexts {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title FINAL)
    Q_PROPERTY(QString heading MEMBER heading FINAL)
    Q_PROPERTY(QString editor MEMBER editor FINAL)
    Q_PROPERTY(QString cancel MEMBER cancel FINAL)
    Q_PROPERTY(QString save MEMBER save FINAL)

  public:
    QString title;
    QString heading;
    QString editor;
    QString cancel;
    QString save;

    friend bool operator==(const EditPendingTexts&, const EditPendingTexts&) = default;
};

class EditPendingDialog final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    Q_PROPERTY(QStringList attachmentNames READ attachmentNames CONSTANT FINAL)
    // The message being edited, whose attachments the dialog lists.
    Q_PROPERTY(brelk::desktop::PendingMessageItem message READ messageItem CONSTANT FINAL)
    // The window's fixed texts.
    Q_PROPERTY(brelk::desktop::EditPendingTexts texts READ texts CONSTANT FINAL)

  public:
    using SaveDone = std::function<void(const tov::CommandReply& reply)>;
    using SaveAction = std::function<void(const QString& text, SaveDone done)>;

    EditPendingDialog(tov::PendingMessage message, SaveAction save, QObject* parent = nullptr);

    // The window of the dialog, shown modal over `owner` (may be none); it deletes itself and
    // this model when it closes.
    static QWindow* Open(QQmlEngine& engine, QWindow* owner, tov::PendingMessage message,
                         SaveAction save);

    const tov::PendingMessage& Message() const noexcept { return message_; }
    const QString& text() const noexcept { return text_; }
    void setText(const QString& text);
    // An attachment, or a text that is not only white space.
    bool canSave() const;
    // A save is under way: the window takes no input.
    bool busy() const noexcept { return busy_; }
    const QString& errorText() const noexcept { return error_text_; }
    QStringList attachmentNames() const;
    PendingMessageItem messageItem() const { return {message_}; }
    static EditPendingTexts texts();

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

  signals:
    void textChanged();
    void canSaveChanged();
    void busyChanged();
    void errorTextChanged();
    // The window is to close.
    void closed();

  private:
    void SetBusy(bool busy);

    tov::PendingMessage message_;
    SaveAction save_;
    QString text_;
    QString error_text_;
    bool busy_ = false;
};

}  // namespace brelk::desktop
