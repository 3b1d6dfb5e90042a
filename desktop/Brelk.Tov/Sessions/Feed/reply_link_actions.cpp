/*
 * Sorts the links of a message into those handed to the system's launcher and those that name a
 * file of the project. A click enters through execute, a menu choice through act, and a clicked
 * file link joins the second path as Open. act looks up the file opener afresh each time and
 * leaves it to resolve the name, giving it a chooser and, for Run and ShowInFileManager, the
 * function to apply to the file found.
 */
#include "reply_link_actions.hpp"

#include <QQuickWindow>
#include <QVariantMap>
#include <QtGlobal>
#include <filesystem>

#include "brelk/desktop/tov_text_format.hpp"
#include "desktop_file_actions.hpp"
#include "open_link.hpp"
#include "reply_file_picker.hpp"

namespace brelk::desktop {

namespace {

void Warn(const std::string& message) { qWarning("Cannot open link: %s", message.c_str()); }

// A desktop entry is a command line, whatever it is called: it is never handed to the launcher.
bool IsDesktopEntry(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The extension is compared in lower case, so "x.DESKTOP" counts too. The cast to unsigned
    // char is needed because tolower is undefined for negative values.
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

void ReplyLinkActions::setFiles(ReplyFileOpener* files) {
    if (files_ == files) return;
    files_ = files;
    emit filesChanged();
}

void ReplyLinkActions::SetLauncher(std::shared_ptr<IDesktopLauncher> launcher) {
    launcher_ = std::move(launcher);
}

ReplyFileOpener* ReplyLinkActions::Files() const {
    // An opener set directly wins. Once it is destroyed its QPointer is null and the lookup from
    // the view takes over again.
    return files_ ? files_.data() : ReplyFiles::Of(view_);
}

bool ReplyLinkActions::canExecute(const QString& link) const { return OpenLink::CanExecute(link); }

QString ReplyLinkActions::localPath(const QString& link) const {
    return OpenLink::LocalPath(link).value_or(QString());
}

void ReplyLinkActions::execute(const QString& link) {
    OpenLink::Execute(
        link,
        [this](const QUrl& uri) {
            // A link is launched only while its view is in a window.
            if (!view_ || !view_->window()) return Warn("no window");
            if (!launcher_->Open(uri)) Warn("the system has no handler for it");
        },
        [this](const QString& path) { act(path, Open); });
}

QList<int> ReplyLinkActions::menuFor(const QString& link, bool agentReply) const {
    if (!agentReply || !OpenLink::LocalPath(link)) return {};
    const ReplyFileOpener* files = Files();
    QList<int> actions{Open};
    // With a trusted opener the list is 0, 1, 2; with an untrusted one it is 0, 2, so row 1 then
    // means ShowInFileManager. A row must therefore be turned into an action through menuAction,
    // not used as one.
    if (!files || files->IsTrusted()) actions.append(Run);
    actions.append(ShowInFileManager);
    return actions;
}

int ReplyLinkActions::menuLength(const QString& link, bool agentReply) const {
    return int(menuFor(link, agentReply).size());
}

int ReplyLinkActions::menuAction(const QString& link, bool agentReply, int index) const {
    // The list is built anew on each call, so a row counted earlier may be gone by now; the range
    // check then gives -1.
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
    // The window is held weakly because the chooser may be called after act has returned. If it is
    // gone by then, the picker gets null and answers with no file.
    return [window = QPointer<QQuickWindow>(view_ ? view_->window() : nullptr), root](
               const std::vector<std::string>& candidates,
               std::function<void(std::optional<std::string>)> chosen) {
        ReplyFilePicker::Choose(window, root, candidates, std::move(chosen));
    };
}

void ReplyLinkActions::act(const QString& path, int action) {
    ReplyFileOpener* files = Files();
    // The range check relies on Open being the lowest and ShowInFileManager the highest value of
    // Action.
    if (!files || files->Root().empty() || action < Open || action > ShowInFileManager) return;
    const std::string name = path.toStdString();
    // Checked here as well as in menuFor, since act can be called from QML with any action and
    // trust may have changed since the menu was built.
    if (action == Run && !files->IsTrusted()) {
        files->Refuse(TovText::Text(tov_keys::WorkspaceTrustRequired));
        return;
    }
    Chooser chooser = MakeChooser(files->Root());
    if (action == Open) return files->OpenAsync(name, std::move(chooser));
    // Shared with the function below, which keeps it alive after act returns. It takes the
    // launcher set at this moment.
    auto actions = std::make_shared<DesktopFileActions>(launcher_);
    ReplyFileOpener::FileAction run;
    if (action == Run) {
        run = [actions](const std::string& file, std::function<void(Status)> done) {
            // Tested on the file the opener passes in, not on the name in the link, which may
            // differ. The refusal goes through done, like any other failed run.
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
    files->WithFileAsync(name, std::move(chooser), std::move(run));
}

}  // namespace brelk::desktop
