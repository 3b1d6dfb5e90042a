import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// The inline merge form of the selected worktree: its target, the strategy, an optional
// message, "Merge now" and whether to remove the worktree and branch afterwards. The choices
// live in the worktree item.
Rectangle {
    id: form

    required property GitTabViewModel model
    required property GitWorktreeCard worktree
    property bool compact: false

    function run(command: GitCommand) {
        if (command) command.execute(undefined)
    }

    objectName: "MergeForm"
    implicitHeight: stack.implicitHeight + 18
    radius: 6
    color: BrelkPalette.surface
    border.width: 1
    border.color: BrelkPalette.fieldBorder

    Column {
        id: stack
        x: 11
        y: 9
        width: form.width - 22
        spacing: 7

        RowLayout {
            width: parent.width
            spacing: 8
            TText {
                Layout.fillWidth: true
                elide: Text.ElideRight
                font: Fonts.interfaceFont(12.5, 600)
                text: form.worktree ? form.worktree.mergeIntoLabel : ""
            }
            Styled.Button {
                objectName: "MergeCancel"
                classes: ["quiet"]
                text: Tov.text("Cancel")
                onClicked: form.run(form.model ? form.model.merge.toggleMergeFormCommand : null)
            }
        }

        GridLayout {
            width: parent.width
            columnSpacing: 8
            rowSpacing: 0

            Styled.ComboBox {
                id: strategy
                objectName: "MergeStrategy"
                Layout.row: 0
                Layout.column: 0
                Layout.preferredWidth: 140
                model: form.worktree ? form.worktree.mergeStrategies : []
                currentIndex: form.worktree ? strategy.indexOfValue(form.worktree.mergeStrategy) : -1
                onActivated: (index) => { if (form.worktree) form.worktree.mergeStrategy = strategy.textAt(index) }
            }
            // In a compact workspace the message moves under the strategy and the button.
            Styled.TextField {
                id: message
                objectName: "MergeMessage"
                Layout.row: form.compact ? 1 : 0
                Layout.column: form.compact ? 0 : 1
                Layout.columnSpan: form.compact ? 3 : 1
                Layout.topMargin: form.compact ? 6 : 0
                Layout.fillWidth: true
                placeholderText: Tov.text("GitMergeMessagePlaceholder")
                text: form.worktree ? form.worktree.mergeMessage : ""
                onTextEdited: if (form.worktree) form.worktree.mergeMessage = message.text
            }
            Item {
                Layout.row: 0
                Layout.column: 1
                Layout.fillWidth: true
                visible: form.compact
                implicitHeight: 1
            }
            GitToolButton {
                objectName: "ConfirmMerge"
                Layout.row: 0
                Layout.column: 2
                primary: true
                // Removing the worktree afterwards loses what the host counts: until it has
                // counted again, the merge waits for it.
                readonly property bool waiting: form.worktree !== null && form.worktree.removeAfterMerge
                                                && form.model !== null && !form.model.merge.countsConfirmed
                allowed: !waiting
                text: waiting ? "Waiting for the host\u2026" : Tov.text("GitConfirmMerge")
                Accessible.name: text
                command: form.model ? form.model.merge.confirmMergeCommand : null
            }
        }

        Styled.CheckBox {
            objectName: "RemoveAfterMerge"
            width: parent.width
            text: Tov.text("GitMergeRemoveAfter")
            checked: form.worktree ? form.worktree.removeAfterMerge : false
            onCheckedChanged: if (form.worktree && form.worktree.removeAfterMerge !== checked) form.worktree.removeAfterMerge = checked
        }

        // Who loses their folder with the worktree.
        TText {
            objectName: "MergeSessionsNote"
            visible: form.worktree ? (form.worktree.removeAfterMerge && form.worktree.hasSessions) : false
            width: parent.width
            wrapMode: Text.Wrap
            classes: ["muted"]
            font: Fonts.interfaceFont(11.5)
            text: form.worktree ? form.worktree.removalSessionsNote : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // What removing the branch after a squash loses: its own commits, now one new one.
        TText {
            objectName: "MergeLossNote"
            visible: form.worktree ? (form.worktree.removeAfterMerge && text !== ""
                                      && form.worktree.mergeStrategy === "squash") : false
            width: parent.width
            wrapMode: Text.Wrap
            classes: ["muted"]
            font: Fonts.interfaceFont(11.5)
            text: form.worktree ? form.worktree.mergeRemovalLossNote : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
