#pragma once

// What the links of one rendered message do. A click on a web or mail link hands it to the
// system's handler; a click on a file link opens the file's tab through the project's file
// opener. A file link in an agent's reply also has a menu: Open, Run (only in a
// trusted project) and Show in file manager. Any other link does nothing and has no menu.
//
//     ReplyLinkActions { id: links; view: markdown }
//     onLinkActivated: link => links.execute(link)
//     links.menuLength(rich.linkAt(x, y), row.isAgent)                 // 3: Open, Run, Show...
//     links.actionText(links.menuAction(link, true, 0))                 // "Open"
//
// Files open through the opener handed in: `files`, or else the `ReplyFiles.opener` of the
// view or of an item above it (the window's tab area hands in the shell's). It keeps files
// outside the project folder out: a name is resolved among the project's files, asking which
// one when several match, and a file the name leads outside the folder (through "..", a rooted
// path or a link) is refused. Without an opener, file links do nothing.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reply_files.hpp"

namespace brelk::desktop {

class IDesktopLauncher;

class ReplyLinkActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The item the links show in; the opener handed in above it opens their files.
    Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged FINAL)
    // The opener of the links' files, when not the one handed in above the view.
    Q_PROPERTY(
        brelk::desktop::ReplyFileOpener* files READ files WRITE setFiles NOTIFY filesChanged FINAL)

  public:
    enum Action { Open = 0, Run = 1, ShowInFileManager = 2 };
    Q_ENUM(Action)

    using Chooser = ReplyFileOpener::Chooser;

    explicit ReplyLinkActions(QObject* parent = nullptr);
    ~ReplyLinkActions() override;

    QQuickItem* view() const { return view_; }
    void setView(QQuickItem* view);
    ReplyFileOpener* files() const { return files_; }
    void setFiles(ReplyFileOpener* files);

    // For tests: the system's launcher, and the chooser (the file chooser window otherwise).
    void SetLauncher(std::shared_ptr<IDesktopLauncher> launcher);
    void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    // The opener of the links' files, or null.
    ReplyFileOpener* Files() const;

    Q_INVOKABLE bool canExecute(const QString& link) const;
    // The file a link names, or an empty text.
    Q_INVOKABLE QString localPath(const QString& link) const;
    Q_INVOKABLE void execute(const QString& link);
    // The actions of a link's menu, in order: none unless it is a file link in an agent's
    // reply; Run only where the project is trusted.
    QList<int> menuFor(const QString& link, bool agentReply) const;
    // The number of entries of the link's menu, and the action of one of them (-1 past the end).
    Q_INVOKABLE int menuLength(const QString& link, bool agentReply) const;
    Q_INVOKABLE int menuAction(const QString& link, bool agentReply, int index) const;
    // The menu entry's text of an action: "Open", "Run", "Show in file manager".
    Q_INVOKABLE QString actionText(int action) const;
    // Opens, runs or shows the file in the opener's project; nothing without an opener and
    // project. Run in a project that is not trusted only says why.
    Q_INVOKABLE void act(const QString& path, int action);

  signals:
    void viewChanged();
    void filesChanged();

  private:
    Chooser MakeChooser(const std::string& root) const;

    QPointer<QQuickItem> view_;
    QPointer<ReplyFileOpener> files_;
    std::shared_ptr<IDesktopLauncher> launcher_;
    Chooser chooser_;
};

}  // namespace brelk::desktop
