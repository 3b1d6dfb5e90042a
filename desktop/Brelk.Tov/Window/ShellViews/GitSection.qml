pragma ComponentBehavior: Bound

import QtQuick
import Brelk.Theme
import Brelk.ShellViews

// A heading and the worktree cards under it, in the rail's Git pane.
Column {
    id: section

    property string heading: ""
    property var headingClasses: []
    property color headingColor: "transparent"
    // A live list of worktree cards (role "item"), or null.
    property QtObject worktrees: null
    property ShellPanelBehaviour behaviour: null

    width: parent ? parent.width : 0
    spacing: 2

    TText {
        leftPadding: 8
        topPadding: 4
        bottomPadding: 2
        classes: section.headingClasses
        Binding on color {
            when: section.headingColor.a > 0
            value: section.headingColor
        }
        font: Fonts.interfaceFont(10.5, 600)
        text: section.heading
    }
    Repeater {
        model: section.worktrees
        delegate: RailWorktreeTemplate {
            required property GitWorktreeCard item
            width: section.width
            worktree: item
            behaviour: section.behaviour
        }
    }
}
