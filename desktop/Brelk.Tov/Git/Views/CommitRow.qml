pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FeedTemplates
import Brelk.GitViews

// One commit of the worktree: short hash, subject, line counts and time; opened, the files it
// changed (read the first time its own row opens, built only while it is open).
Column {
    id: commit

    required property GitCommitEntry entry
    property bool narrow: false
    readonly property bool expanded: commit.entry ? commit.entry.isExpanded : false

    signal opened(GitCommitEntry entry)

    GitExpanderHeader {
        width: commit.width
        expanded: commit.expanded
        accessibleName: commit.entry ? commit.entry.subject : ""
        onToggled: (open) => {
            if (commit.entry) commit.entry.isExpanded = open
            if (open) commit.opened(commit.entry)
        }
        ToolTip.text: commit.entry ? commit.entry.subject : ""
        ToolTip.visible: subjectHover.hovered && ToolTip.text !== ""
        ToolTip.delay: 600
        HoverHandler { id: subjectHover }

        GridLayout {
            width: parent.width
            columns: 4
            columnSpacing: 8
            rowSpacing: 2

            TText {
                Layout.row: 0
                Layout.column: 0
                Layout.preferredWidth: 52
                font: Fonts.monoFont(11)
                color: BrelkPalette.link
                text: commit.entry ? commit.entry.shortSha : ""
            }
            TText {
                Layout.row: 0
                Layout.column: 1
                Layout.columnSpan: commit.narrow ? 3 : 1
                Layout.fillWidth: true
                elide: Text.ElideRight
                font: Fonts.interfaceFont(12)
                text: commit.entry ? commit.entry.subject : ""
            }
            Row {
                Layout.row: commit.narrow ? 1 : 0
                Layout.column: commit.narrow ? 1 : 2
                TText {
                    font: Fonts.interfaceFont(11)
                    color: BrelkPalette.brush("DiffAdditionBrush")
                    text: commit.entry ? "+" + commit.entry.added : ""
                }
                TText {
                    font: Fonts.interfaceFont(11)
                    color: BrelkPalette.error
                    text: commit.entry ? "  \u2212" + commit.entry.removed : ""
                }
                TText {
                    classes: ["muted"]
                    font: Fonts.interfaceFont(11)
                    text: commit.entry ? "  \u00B7 " + commit.entry.filesChanged + "f" : ""
                }
            }
            TText {
                Layout.row: commit.narrow ? 1 : 0
                Layout.column: 3
                classes: ["muted"]
                font: Fonts.monoFont(11)
                text: commit.entry ? commit.entry.timeLabel : ""
            }
        }
    }

    // The changed files, only while the row is open.
    Repeater {
        model: commit.expanded && commit.entry ? commit.entry.diffFiles : []
        delegate: Item {
            id: file
            required property var modelData
            width: commit.width
            height: diff.implicitHeight + 3
            RoundFileDiff {
                id: diff
                x: 26
                y: 3
                width: file.width - 30
                change: file.modelData
            }
        }
    }
}
