/*
 * Shows a modal window listing candidate files and turns the row chosen there into one call of the
 * caller's function. Choose builds the window from QML and hangs a small answer object on it as a
 * child, which holds the candidates and the function. If no engine is found or the window cannot
 * be made, the function is called with no file before Choose returns.
 */
#include "reply_file_picker.hpp"

#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <filesystem>
#include <utility>

#include "window_centre.hpp"

namespace brelk::desktop {

namespace {

// Lives as a child of the window: passes the choice on once, then lets the window go. A window
// destroyed without a choice chooses none.
class PickerAnswer final : public QObject {
    Q_OBJECT
  public:
    PickerAnswer(QQuickWindow* picker, std::vector<std::string> candidates,
                 std::function<void(std::optional<std::string>)> done)
        : QObject(picker), candidates_(std::move(candidates)), done_(std::move(done)) {}
    // Does nothing after a choice, since Answer has emptied done_ by then.
    ~PickerAnswer() override { Answer(std::nullopt); }

  public slots:
    void choose(int index) {
        Answer(index >= 0 && static_cast<std::size_t>(index) < candidates_.size()
                   ? std::optional<std::string>(candidates_[static_cast<std::size_t>(index)])
                   : std::nullopt);
        // Deferred, because the window's own signal is still being delivered and this object is
        // its child.
        parent()->deleteLater();
    }

  private:
    void Answer(std::optional<std::string> file) {
        // The function is taken out before it is called, so a second answer, even one made from
        // inside the call, finds it empty.
        if (done_) std::exchange(done_, {})(std::move(file));
    }
    std::vector<std::string> candidates_;
    std::function<void(std::optional<std::string>)> done_;
};

QString Relative(const std::string& file, const std::string& root) {
    const std::filesystem::path relative = std::filesystem::path(file).lexically_relative(root);
    // "/work/app/a/x.c" under "/work/app" shows as "a/x.c". The relative path is empty when none
    // can be formed, as between a rooted and an unrooted path; the file is then shown as given.
    return QString::fromStdString(relative.empty() ? file : relative.generic_string());
}

}  // namespace

void ReplyFilePicker::Choose(QQuickWindow* owner, const std::string& root,
                             const std::vector<std::string>& candidates,
                             std::function<void(std::optional<std::string>)> done) {
    QQmlEngine* engine = owner ? qmlEngine(owner->contentItem()) : nullptr;
    if (!engine && owner) engine = qmlEngine(owner);
    if (!engine) {
        done(std::nullopt);
        return;
    }
    QStringList names;
    // Keeps the order of the candidates: the window reports only an index, which is looked up in
    // that list.
    for (const std::string& file : candidates) names.append(Relative(file, root));
    QQmlComponent component(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Brelk/FeedTemplates/ReplyFilePicker.qml")));
    QObject* made = component.createWithInitialProperties({{QStringLiteral("files"), names}});
    auto* picker = qobject_cast<QQuickWindow*>(made);
    if (!picker) {
        delete made;
        done(std::nullopt);
        return;
    }
    auto* answer = new PickerAnswer(picker, candidates, std::move(done));
    // Connected by name because chosen is not a member of QQuickWindow that a typed connect could
    // take.
    QObject::connect(picker, SIGNAL(chosen(int)), answer, SLOT(choose(int)));
    CentreOver(*picker, owner);
    picker->setModality(Qt::WindowModal);
    picker->show();
}

}  // namespace brelk::desktop

#include "reply_file_picker.moc"
