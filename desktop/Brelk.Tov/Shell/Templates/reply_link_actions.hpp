#pragma once

// What the links of one rendered message do. A click on a web or mail link hands it to the
// system's handler; a click on a file link opens the file's tab in the shell of the window the
// message shows in. A file link in an agent's reply also has a menu: Open, Run (only in a
// trusted project) and Show in file manager. Any other link does nothing and has no menu.
//
//     ReplyLinkActions { id: links; view: markdown }
//     onLinkActivated: link => links.execute(link)
//     links.menuLength(rich.linkAt(x, y), row.isAgent)                 // 3: Open, Run, Show...
//     links.actionText(links.menuAction(link, true, 0))                 // "Open"
//
// The shell is the window's `viewModel`. It keeps files outside the project folder out: a
// name is resolved among the project's files, asking which one when several match, and a file
// the name leads outside the folder (through "..", a rooted path or a link) is refused. Without
// such a window, file links do nothing.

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

namespace brelk::desktop {

class IDesktopLauncher;
class ShellViewModel;

class ReplyLinkActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The item the links show in; its window leads to the shell.
    Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged FINAL)

  public:
    enum Action { Open = 0, Run = 1, ShowInFileManager = 2 };
    Q_ENUM(Action)

    // Picks one of several project files a name matches; none when the person declines.
    using Chooser = std::function<void(const std::vector<std::string>& candidates,
                                       std::function<void(std::optional<std::string>)> chosen)>;

    explicit ReplyLinkActions(QObject* parent = nullptr);
    ~ReplyLinkActions() override;

    QQuickItem* view() const { return view_; }
    void setView(QQuickItem* view);

    // For tests: the system's launcher, and the chooser (the file chooser window otherwise).
    void SetLauncher(std::shared_ptr<IDesktopLauncher> launcher);
    void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    // The shell of the view's window, or null.
    ShellViewModel* Shell() const;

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
    // Opens, runs or shows the file in the shell's project; nothing without a shell and
    // project. Run in a project that is not trusted only says so in the rail.
    Q_INVOKABLE void act(const QString& path, int action);

  signals:
    void viewChanged();

  private:
    Chooser MakeChooser(const std::string& root) const;

    QPointer<QQuickItem> view_;
    std::shared_ptr<IDesktopLauncher> launcher_;
    Chooser chooser_;
};

}  // namespace brelk::desktop
