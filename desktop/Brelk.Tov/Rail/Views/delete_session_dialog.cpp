#include "delete_session_dialog.hpp"

#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <utility>

#include "window_centre.hpp"

namespace brelk::desktop {

namespace {

// Lives as a child of the dialog: passes its decision on once, then lets the dialog go. A
// dialog destroyed without a decision answers Cancel.
class DialogAnswer final : public QObject {
    Q_OBJECT
  public:
    DialogAnswer(QQuickWindow* dialog, std::function<void(ArchiveDecision)> done)
        : QObject(dialog), done_(std::move(done)) {}
    ~DialogAnswer() override { Answer(ArchiveDecision::Cancel); }

  public slots:
    void decide(int decision) {
        Answer(decision == 1   ? ArchiveDecision::Archive
               : decision == 2 ? ArchiveDecision::ArchiveAndSkipConfirmation
                               : ArchiveDecision::Cancel);
        parent()->deleteLater();
    }

  private:
    void Answer(ArchiveDecision decision) {
        if (done_) std::exchange(done_, {})(decision);
    }

    std::function<void(ArchiveDecision)> done_;
};

}  // namespace

void DeleteSessionDialog::Ask(QQuickWindow* owner, const RailItem& item,
                              std::function<void(ArchiveDecision)> done) {
    QQmlEngine* engine = owner ? qmlEngine(owner->contentItem()) : nullptr;
    if (!engine && owner) engine = qmlEngine(owner);
    if (!engine) {
        done(ArchiveDecision::Cancel);
        return;
    }
    QQmlComponent component(engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Brelk/Rail/DeleteSessionDialog.qml")));
    QObject* made =
        component.createWithInitialProperties({{QStringLiteral("itemTitle"), item.Title()}});
    auto* dialog = qobject_cast<QQuickWindow*>(made);
    if (!dialog) {
        delete made;
        done(ArchiveDecision::Cancel);
        return;
    }
    auto* answer = new DialogAnswer(dialog, std::move(done));
    QObject::connect(dialog, SIGNAL(decided(int)), answer, SLOT(decide(int)));
    CentreOver(*dialog, owner);
    dialog->setModality(Qt::WindowModal);
    dialog->show();
}

}  // namespace brelk::desktop

#include "delete_session_dialog.moc"
