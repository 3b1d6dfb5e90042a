#include "shell_reply_files.hpp"

#include "shell_view_model.hpp"

namespace brelk::desktop {

std::string ShellReplyFiles::Root() const { return shell_.Root(); }

bool ShellReplyFiles::IsTrusted() const { return shell_.isProjectTrusted(); }

void ShellReplyFiles::Refuse(const QString& reason) { shell_.Rail().setFault(reason); }

void ShellReplyFiles::OpenAsync(const std::string& name, Chooser chooser) {
    shell_.OpenFileAsync(name, std::move(chooser), {});
}

void ShellReplyFiles::WithFileAsync(const std::string& name, Chooser chooser, FileAction action) {
    shell_.WithReplyFileAsync(name, std::move(chooser), std::move(action), {});
}

}  // namespace brelk::desktop
