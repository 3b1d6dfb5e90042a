import QtQuick
import Brelk.Tov
import Brelk.Navigation
import Brelk.Rail
import Brelk.ShellViews
import Brelk.Sessions
import Brelk.SessionViews
import Brelk.SubagentViews
import Brelk.SettingsViews
import Brelk.TextFileViews
import Brelk.FlowViews
import Brelk.GitViews
import Brelk.BoardViews
import Brelk.TerminalViews
import Brelk.RoutineViews
import Brelk.FlowRunViews
import Brelk.HookViews

// The view of a view model: the window's content and, later, every tab's body. A view model
// whose view is not built yet shows an empty page. Each view is made when its model first shows.
Loader {
    id: content

    property QtObject model

    sourceComponent: content.model instanceof PreparationViewModel ? preparationView
        : content.model instanceof ShellViewModel ? shellView
        : content.model instanceof HistoryViewModel ? historyView
        : content.model instanceof SessionTabViewModel ? sessionView
        : content.model instanceof SessionShellTab ? sessionTabView
        : content.model instanceof SubagentTabViewModel ? subagentTabView
        : content.model instanceof SettingsViewModel ? settingsView
        : content.model instanceof TextFileTabViewModel ? textFileView
        : content.model instanceof ImageFileTabViewModel ? imageFileView
        : content.model instanceof FlowTabViewModel ? flowView
        : content.model instanceof GitShellTab ? gitTabView
        : content.model instanceof GitTabViewModel ? gitView
        : content.model instanceof BoardTabViewModel ? boardView
        : content.model instanceof TerminalTabViewModel ? terminalView
        : content.model instanceof RoutineEditorTabViewModel ? routineEditorView
        : content.model instanceof HookEditorTabViewModel ? hookEditorView
        : content.model instanceof ActiveFlowsTabViewModel ? activeFlowsView
        : content.model instanceof RoutineHistoryTabViewModel ? routineHistoryView
        : emptyPage

    // Qt 6.4's Loader cannot make bound components ("Cannot instantiate bound component outside
    // its creation context"), so the components below reach the loader's view model by its id
    // without the binding pragma, which qmllint counts as unqualified access.
    // qmllint disable unqualified
    Component {
        id: preparationView
        PreparationView {
            model: content.model as PreparationViewModel
        }
    }

    Component {
        id: shellView
        ShellPanel {
            shell: content.model as ShellViewModel
            // Each tab's view is chosen here again.
            tabViewSource: Qt.resolvedUrl("ContentView.qml")
        }
    }

    Component {
        id: historyView
        HistoryPanel {
            model: content.model as HistoryViewModel
        }
    }

    Component {
        id: sessionView
        SessionTabView {
            model: content.model as SessionTabViewModel
        }
    }

    Component {
        id: sessionTabView
        SessionTabView {
            model: (content.model as SessionShellTab).session as SessionTabViewModel
        }
    }

    Component {
        id: subagentTabView
        SubagentTabView {
            model: content.model as SubagentTabViewModel
        }
    }

    Component {
        id: settingsView
        SettingsTemplate {
            model: content.model as SettingsViewModel
        }
    }

    Component {
        id: textFileView
        TextFileView {
            model: content.model as TextFileTabViewModel
        }
    }

    Component {
        id: imageFileView
        ImageFileView {
            tab: content.model as ImageFileTabViewModel
        }
    }

    Component {
        id: flowView
        FlowPanel {
            model: content.model as FlowTabViewModel
        }
    }

    Component {
        id: gitView
        GitPanel {
            model: content.model as GitTabViewModel
        }
    }

    Component {
        id: boardView
        BoardPanel {
            model: content.model as BoardTabViewModel
        }
    }

    Component {
        id: terminalView
        TerminalPanel {
            model: content.model as TerminalTabViewModel
        }
    }

    Component {
        id: routineEditorView
        RoutineEditorPanel {
            model: content.model as RoutineEditorTabViewModel
        }
    }

    Component {
        id: hookEditorView
        HookEditorPanel {
            model: content.model as HookEditorTabViewModel
        }
    }

    Component {
        id: activeFlowsView
        ActiveFlowsPanel {
            model: content.model as ActiveFlowsTabViewModel
        }
    }

    Component {
        id: routineHistoryView
        RoutineHistoryPanel {
            model: content.model as RoutineHistoryTabViewModel
        }
    }

    Component {
        id: gitTabView
        GitPanel {
            model: (content.model as GitShellTab)?.git ?? null
        }
    }

    // qmllint enable unqualified
    Component {
        id: emptyPage
        Item {}
    }
}
