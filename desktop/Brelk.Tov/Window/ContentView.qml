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

    sourceComponent: (content.model as PreparationViewModel) !== null ? preparationView
        : (content.model as ShellViewModel) !== null ? shellView
        : (content.model as HistoryViewModel) !== null ? historyView
        : (content.model as SessionTabViewModel) !== null ? sessionView
        : (content.model as SessionShellTab) !== null ? sessionTabView
        : (content.model as SubagentTabViewModel) !== null ? subagentTabView
        : (content.model as ArchivedSessionTabViewModel) !== null ? archivedSessionView
        : (content.model as SettingsViewModel) !== null ? settingsView
        : (content.model as TextFileTabViewModel) !== null ? textFileView
        : (content.model as ImageFileTabViewModel) !== null ? imageFileView
        : (content.model as FlowTabViewModel) !== null ? flowView
        : (content.model as GitShellTab) !== null ? gitTabView
        : (content.model as GitTabViewModel) !== null ? gitView
        : (content.model as BoardTabViewModel) !== null ? boardView
        : (content.model as TerminalTabViewModel) !== null ? terminalView
        : (content.model as RoutineEditorTabViewModel) !== null ? routineEditorView
        : (content.model as HookEditorTabViewModel) !== null ? hookEditorView
        : (content.model as ActiveFlowsTabViewModel) !== null ? activeFlowsView
        : (content.model as RoutineHistoryTabViewModel) !== null ? routineHistoryView
        : emptyPage

    // Qt 6.4's Loader cannot make bound components ("Cannot instantiate bound component outside
    // its creation context"), so each view below reaches the loader's view model through its
    // parent, the loader, which holds it before the view's bindings first run.
    Component {
        id: preparationView
        PreparationView {
            model: (parent as ContentView).model as PreparationViewModel
        }
    }

    Component {
        id: shellView
        ShellPanel {
            shell: (parent as ContentView).model as ShellViewModel
            // Each tab's view is chosen here again.
            tabViewSource: Qt.resolvedUrl("ContentView.qml")
        }
    }

    Component {
        id: historyView
        HistoryPanel {
            model: (parent as ContentView).model as HistoryViewModel
        }
    }

    Component {
        id: sessionView
        SessionTabView {
            model: (parent as ContentView).model as SessionTabViewModel
        }
    }

    Component {
        id: sessionTabView
        SessionTabView {
            model: ((parent as ContentView).model as SessionShellTab).session as SessionTabViewModel
        }
    }

    Component {
        id: subagentTabView
        SubagentTabView {
            model: (parent as ContentView).model as SubagentTabViewModel
        }
    }

    Component {
        id: archivedSessionView
        ArchivedSessionTabView {
            model: (parent as ContentView).model as ArchivedSessionTabViewModel
        }
    }

    Component {
        id: settingsView
        SettingsTemplate {
            model: (parent as ContentView).model as SettingsViewModel
        }
    }

    Component {
        id: textFileView
        TextFileView {
            model: (parent as ContentView).model as TextFileTabViewModel
        }
    }

    Component {
        id: imageFileView
        ImageFileView {
            tab: (parent as ContentView).model as ImageFileTabViewModel
        }
    }

    Component {
        id: flowView
        FlowPanel {
            model: (parent as ContentView).model as FlowTabViewModel
        }
    }

    Component {
        id: gitView
        GitPanel {
            model: (parent as ContentView).model as GitTabViewModel
        }
    }

    Component {
        id: boardView
        BoardPanel {
            model: (parent as ContentView).model as BoardTabViewModel
        }
    }

    Component {
        id: terminalView
        TerminalPanel {
            model: (parent as ContentView).model as TerminalTabViewModel
        }
    }

    Component {
        id: routineEditorView
        RoutineEditorPanel {
            model: (parent as ContentView).model as RoutineEditorTabViewModel
        }
    }

    Component {
        id: hookEditorView
        HookEditorPanel {
            model: (parent as ContentView).model as HookEditorTabViewModel
        }
    }

    Component {
        id: activeFlowsView
        ActiveFlowsPanel {
            model: (parent as ContentView).model as ActiveFlowsTabViewModel
        }
    }

    Component {
        id: routineHistoryView
        RoutineHistoryPanel {
            model: (parent as ContentView).model as RoutineHistoryTabViewModel
        }
    }

    Component {
        id: gitTabView
        GitPanel {
            model: ((parent as ContentView).model as GitShellTab).git
        }
    }

    Component {
        id: emptyPage
        Item {}
    }
}
