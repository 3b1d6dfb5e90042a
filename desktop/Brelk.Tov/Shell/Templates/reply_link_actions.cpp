/*
 * Routes a message's links to the system launcher or to the shell of the window that shows them.
 * OpenLink sorts a clicked link into a web address or a file path, and paths go through act, which
 * menu choices share. The shell is looked up afresh from the view on each use, so moving the view
 * to another window changes the target. File work ends in the shell's asynchronous calls, which
 * receive a chooser for ambiguous names.
 */
#include "reply_link_actions.hpp"

#include <QQuickWindow>
#include <QVariantMap>
#include <QtGlobal>
#include <filesystem>

#include "brelk/desktop/tov_text_format.hpp"
#include "desktop_file_actions.hpp"
#include "open_link.hpp"
#include "rail_view_model.hpp"
#include "reply_file_picker.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

namespace {

void Warn(const std::string& message) { qWarning("Cannot open link: %s", message.c_str()); }

// A desktop entry is a command line, whatever it is called: it is never handed to the launcher.
bool IsDesktopEntry(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Lowercasing makes "Tool.DESKTOP" match too; the unsigned char cast is needed because tolower
    // is undefined for negative values.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".desktop";
}

}  // namespace

ReplyLinkActions::ReplyLinkActions(QObject* parent)
    : QObject(parent), launcher_(std::make_shared<SystemLauncher>()) {}

ReplyLinkActions::~ReplyLinkActions() = default;

void ReplyLinkActions::setView(QQuickItem* view) {
    if (view_ == view) return;
    view_ = view;
    emit viewChanged();
}

// The launcher must not be null, since execute dereferences it for web links. File actions already
// started keep the launcher they were given.
void ReplyLinkActions::SetLauncher(std::shared_ptr<IDesktopLauncher> launcher) {
    launcher_ = std::move(launcher);
}

ShellViewModel* ReplyLinkActions::Shell() const {
    QQuickWindow* window = view_ ? view_->window() : nullptr;
    // A missing viewModel property, or an object of another type, ends as null here, so callers
    // need only one check.
    return window ? qobject_cast<ShellViewModel*>(window->property("viewModel").value<QObject*>())
                  : nullptr;
}

bool ReplyLinkActions::canExecute(const QString& link) const { return OpenLink::CanExecute(link); }

QString ReplyLinkActions::localPath(const QString& link) const {
    return OpenLink::LocalPath(link).value_or(QString());
}

void ReplyLinkActions::execute(const QString& link) {
    OpenLink::Execute(
        link,
        [this](const QUrl& uri) {
            // Even a web link needs the view to be in a window; otherwise it is only logged.
            if (!view_ || !view_->window()) return Warn("no window");
            if (!launcher_->Open(uri)) Warn("the system has no handler for it");
        },
        [this](const QString& path) { act(path, Open); });
}

QList<int> ReplyLinkActions::menuFor(const QString& link, bool agentReply) const {
    if (!agentReply || !OpenLink::LocalPath(link)) return {};
    const ShellViewModel* shell = Shell();
    QList<int> actions{Open};
    // Without a shell Run is still listed, but act returns early then.
    if (!shell || shell->isProjectTrusted()) actions.append(Run);
    actions.append(ShowInFileManager);
    return actions;
}

int ReplyLinkActions::menuLength(const QString& link, bool agentReply) const {
    return int(menuFor(link, agentReply).size());
}

int ReplyLinkActions::menuAction(const QString& link, bool agentReply, int index) const {
    // The menu is rebuilt on each call, so an index means something only for the current trust
    // state: index 1 is Run (1) in a trusted project and ShowInFileManager (2) in an untrusted
    // one.
    const QList<int> actions = menuFor(link, agentReply);
    return index >= 0 && index < actions.size() ? actions.at(index) : -1;
}

QString ReplyLinkActions::actionText(int action) const {
    switch (action) {
        case Open:
            return TovText::Text(tov_keys::Open);
        case Run:
            return TovText::Text(tov_keys::Run);
        case ShowInFileManager:
            return TovText::Text(tov_keys::ShowInFileManager);
        default:
            return {};
    }
}

ReplyLinkActions::Chooser ReplyLinkActions::MakeChooser(const std::string& root) const {
    if (chooser_) return chooser_;
    // The window is held by QPointer and root by value because the choice may come after this
    // call; a window destroyed meanwhile reads as null.
    return [window = QPointer<QQuickWindow>(view_ ? view_->window() : nullptr), root](
               const std::vector<std::string>& candidates,
               std::function<void(std::optional<std::string>)> chosen) {
        ReplyFilePicker::Choose(window, root, candidates, std::move(chosen));
    };
}

void ReplyLinkActions::act(const QString& path, int action) {
    ShellViewModel* shell = Shell();
    // The range test relies on Open being the lowest Action and ShowInFileManager the highest.
    if (!shell || shell->Root().empty() || action < Open || action > ShowInFileManager) return;
    const std::string name = path.toStdString();
    // Checked again here because QML can call act directly with any number, without going through
    // the menu.
    if (action == Run && !shell->isProjectTrusted()) {
        shell->Rail().setFault(TovText::Text(tov_keys::WorkspaceTrustRequired));
        return;
    }
    Chooser chooser = MakeChooser(shell->Root());
    if (action == Open) return shell->OpenFileAsync(name, std::move(chooser), {});
    // Shared ownership lets the callbacks below keep this object alive after act has returned.
    auto actions = std::make_shared<DesktopFileActions>(launcher_);
    ShellViewModel::FileAction run;
    if (action == Run) {
        run = [actions](const std::string& file, std::function<void(Status)> done) {
            // The test is made on the file the shell passes in, not on the link's text, so a name
            // resolved to a desktop entry is refused as well. The refusal reaches done as an input
            // error.
            if (IsDesktopEntry(file))
                return done(std::unexpected(
                    Error::input(std::string(TovText::Get(tov_keys::TheSystemCouldNotLaunchThe)))));
            actions->RunAsync(file, done);
        };
    } else {
        run = [actions](const std::string& file, std::function<void(Status)> done) {
            actions->RevealAsync(file, std::move(done));
        };
    }
    shell->WithReplyFileAsync(name, std::move(chooser), std::move(run), {});
}

}  // namespace brelk::desktop
