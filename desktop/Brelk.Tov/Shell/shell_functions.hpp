#pragma once

// The shell's operations as the plain functions that rails and editors are made with: send a
// command, open a tab, show a fault on the left rail, and a rail that follows the shell's
// project, snapshots and shown tab. Each function holds the shell weakly: once the shell is
// gone a send ends as cancelled and the others do nothing.
//
//     auto* rail = new HookRail(ShellFunctions::OpenOf(shell), ShellFunctions::SendOf(shell),
//                               ShellFunctions::ShowFaultOf(shell), &shell);
//     ShellFunctions::Follow(shell, rail);   // Reset, Apply and Highlight from now on
//
// Interface thread only.

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "navigation_command.hpp"
#include "send_command.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

struct ShellFunctions {
    using Open = std::function<void(const TabKey& key, NavigationDone done)>;
    using OpenFlow = std::function<void(const std::string& path, std::function<void(Status)> done)>;

    // ShellViewModel::Send; its reply, which carries the shell's connection text when it is not
    // connected.
    static SendCommand SendOf(ShellViewModel& shell) {
        return [guard = QPointer<ShellViewModel>(&shell)](const tov::TovCommand& command,
                                                          CommandDone done) {
            if (!guard) return done(std::unexpected(Error::cancelled(common::kCancelledMessage)));
            guard->Send(command, [done](tov::CommandReply reply) { done(std::move(reply)); });
        };
    }

    // ShellViewModel::Open, or `open` of the shell when given (such as OpenRoutineTab).
    static Open OpenOf(ShellViewModel& shell,
                       void (ShellViewModel::*open)(const TabKey&, Done) = &ShellViewModel::Open) {
        return [guard = QPointer<ShellViewModel>(&shell), open](const TabKey& key,
                                                                NavigationDone done) {
            if (!guard) return done({});
            ((*guard).*open)(key, [done] { done({}); });
        };
    }

    // ShellViewModel::OpenFlow: the flow tab of a flow file's full path.
    static OpenFlow OpenFlowOf(ShellViewModel& shell) {
        return [guard = QPointer<ShellViewModel>(&shell)](const std::string& path,
                                                          std::function<void(Status)> done) {
            if (!guard) return done({});
            guard->OpenFlow(path, [done] { done({}); });
        };
    }

    // The left rail's fault line (with the kind of a refusal the shell made); the empty text
    // clears it.
    static std::function<void(const QString&, std::optional<ErrorKind>)> ShowFaultOf(
        ShellViewModel& shell) {
        return [guard = QPointer<ShellViewModel>(&shell)](const QString& text,
                                                          std::optional<ErrorKind> kind) {
            if (guard) guard->Rail().ShowFault(text, kind);
        };
    }

    // The rail, a child of the shell, takes the shell's project now and on every switch (Reset),
    // its current and every later snapshot (Apply) and its shown tab (Highlight).
    template <class Rail>
    static void Follow(ShellViewModel& shell, Rail* rail) {
        const QPointer<ShellViewModel> guard(&shell);
        rail->Reset(shell.Root());
        if (shell.Snapshot()) rail->Apply(*shell.Snapshot());
        rail->Highlight(ShownKey(shell));
        QObject::connect(&shell, &ShellViewModel::rootChanged, rail, [rail, guard] {
            if (guard && guard->Root() != rail->Project()) rail->Reset(guard->Root());
        });
        QObject::connect(&shell, &ShellViewModel::snapshotChanged, rail, [rail, guard] {
            if (guard && guard->Snapshot()) rail->Apply(*guard->Snapshot());
        });
        QObject::connect(&shell, &ShellViewModel::activeTabChanged, rail, [rail, guard] {
            if (guard) rail->Highlight(ShownKey(*guard));
        });
    }

    // The key of the shown tab, or none.
    static std::optional<TabKey> ShownKey(const ShellViewModel& shell) {
        TabViewModel* tab = shell.ActiveTab();
        return tab ? std::optional<TabKey>(tab->key()) : std::nullopt;
    }
};

}  // namespace brelk::desktop
