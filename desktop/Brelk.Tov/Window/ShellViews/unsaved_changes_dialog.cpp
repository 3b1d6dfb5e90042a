/*
 * Loads a QML window, shows it over the owner and returns without waiting; the choice arrives
 * later through a callback. A helper object owned by the window holds that callback and turns the
 * QML signal's number into a decision. When no window can be made, the callback runs with Cancel
 * before the call returns.
 */
#include "unsaved_changes_dialog.hpp"

#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <utility>

namespace brelk::desktop {

namespace {

// Lives as a child of the dialog: passes its decision on once, then lets the dialog go. A dialog
// destroyed without a decision answers Cancel.
class UnsavedAnswer final : public QObject {
    Q_OBJECT
  public:
    UnsavedAnswer(QQuickWindow* dialog, std::function<void(UnsavedChangesDecision)> done)
        : QObject(dialog), done_(std::move(done)) {}
    ~UnsavedAnswer() override { Answer(UnsavedChangesDecision::Cancel); }

  public slots:
    void decide(int decision) {
        Answer(decision == 1   ? UnsavedChangesDecision::Save
               : decision == 2 ? UnsavedChangesDecision::Discard
                               : UnsavedChangesDecision::Cancel);
        // Deferred because this slot runs inside the dialog's own signal; the later destructor
        // finds done_ empty.
        parent()->deleteLater();
    }

  private:
    void Answer(UnsavedChangesDecision decision) {
        // Empties done_ before the call, so a re-entrant or second answer does nothing.
        if (done_) std::exchange(done_, {})(decision);
    }
    std::function<void(UnsavedChangesDecision)> done_;
};

}  // namespace

void UnsavedChangesDialog::Ask(QQuickWindow* owner, const QStringList& titles,
                               std::function<void(UnsavedChangesDecision)> done) {
    QQmlEngine* engine = owner ? qmlEngine(owner->contentItem()) : nullptr;
    if (!engine && owner) engine = qmlEngine(owner);
    if (!engine) {
        done(UnsavedChangesDecision::Cancel);
        return;
    }
    QQmlComponent component(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Brelk/ShellViews/UnsavedChangesDialog.qml")));
    QObject* made = component.createWithInitialProperties({{QStringLiteral("titles"), titles}});
    auto* dialog = qobject_cast<QQuickWindow*>(made);
    if (!dialog) {
        // Frees a root object that is not a window; null after a failed load is harmless.
        delete made;
        done(UnsavedChangesDecision::Cancel);
        return;
    }
    auto* answer = new UnsavedAnswer(dialog, std::move(done));
    // String-based connect, since decided is looked up at run time on the QML object.
    QObject::connect(dialog, SIGNAL(decided(int)), answer, SLOT(decide(int)));
    dialog->setTransientParent(owner);
    // Set before show(), as modality changes don't affect a visible window.
    dialog->setModality(Qt::WindowModal);
    dialog->show();
}

}  // namespace brelk::desktop

#include "unsaved_changes_dialog.moc"
