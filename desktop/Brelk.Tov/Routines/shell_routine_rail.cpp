#include "shell_routine_rail.hpp"

#include <QPointer>

#include "routine_rail.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

namespace {
constexpr const char* kName = "RoutineRail";
}

RoutineRail& ShellRoutineRail::Of(ShellViewModel& shell) {
    if (auto* rail = shell.findChild<RoutineRail*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) return *rail;
    const QPointer<ShellViewModel> guard(&shell);
    auto* rail = new RoutineRail(
        [guard](const TabKey& key, NavigationDone done) {
            if (!guard) return done({});
            guard->OpenRoutineTab(key, [done] { done({}); });
        },
        [guard](const tov::TovCommand& command, RoutineRail::SendDone done) {
            if (!guard) return done(std::unexpected(Error::cancelled(common::kCancelledMessage)));
            guard->Send(command, [done](tov::CommandReply reply) { done(std::move(reply)); });
        },
        [guard](const QString& text) {
            if (guard) guard->Rail().setFault(text);
        },
        &shell.Indicators(), &shell);
    rail->setObjectName(QLatin1String(kName));
    rail->Reset(shell.Root());
    if (shell.Snapshot()) rail->Apply(*shell.Snapshot());
    rail->Highlight(shell.ActiveTab() ? std::optional<TabKey>(shell.ActiveTab()->key()) : std::nullopt);

    QObject::connect(&shell, &ShellViewModel::rootChanged, rail, [rail, guard] {
        if (guard && guard->Root() != rail->Project()) rail->Reset(guard->Root());
    });
    QObject::connect(&shell, &ShellViewModel::snapshotChanged, rail, [rail, guard] {
        if (guard && guard->Snapshot()) rail->Apply(*guard->Snapshot());
    });
    QObject::connect(&shell, &ShellViewModel::activeTabChanged, rail, [rail, guard] {
        if (!guard) return;
        TabViewModel* tab = guard->ActiveTab();
        rail->Highlight(tab ? std::optional<TabKey>(tab->key()) : std::nullopt);
    });
    QObject::connect(&shell.Indicators(), &SessionIndicators::changed, rail, &RoutineRail::UpdateIndicator);
    return *rail;
}

}  // namespace brelk::desktop
