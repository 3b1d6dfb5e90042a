#pragma once

// The shell as the opener of the files its replies name: the open project's folder and trust,
// refusals said in the rail, and names resolved by the shell among the project's files (the
// active agent's log too), asking which one when several match.
//
//     ShellReplyFiles files(shell);       // the shell makes its own: shell.replyFiles
//     files.OpenAsync("src/main.c", chooser);
//
// Interface thread only.

#include "reply_files.hpp"

namespace brelk::desktop {

class ShellViewModel;

class ShellReplyFiles final : public ReplyFileOpener {
    Q_OBJECT

  public:
    explicit ShellReplyFiles(ShellViewModel& shell, QObject* parent = nullptr)
        : ReplyFileOpener(parent), shell_(shell) {}

    std::string Root() const override;
    bool IsTrusted() const override;
    void Refuse(const QString& reason) override;
    void OpenAsync(const std::string& name, Chooser chooser) override;
    void WithFileAsync(const std::string& name, Chooser chooser, FileAction action) override;

  private:
    ShellViewModel& shell_;
};

}  // namespace brelk::desktop
