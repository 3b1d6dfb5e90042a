import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// A routine or hook of the rail: the row (the assistant icon for an agent target, the graph icon
// otherwise; the title over its summary) runs the entry's row command, and the gear button opens
// its menu. A routine's row opens its destination and its menu offers its settings, "Run now",
// pause or enable and, after a separator, "Delete"; a hook's row and first entry open its editor,
// then pause or enable and "Delete".
RowLayout {
    id: trigger

    // The entry, read untyped: its rail's types are not this module's. Its `actions` is the section
    // whose commands (open, edit, runNow, toggle, remove) take the entry.
    required property var item
    // A routine's row; a hook's otherwise.
    property bool routine: true
    readonly property var actions: trigger.item ? trigger.item.actions : null
    readonly property string actionsText: Tov.text(trigger.routine ? "RoutineActions" : "HookActions")
    readonly property alias menu: menu

    function runCommand(name) {
        const command = trigger.actions ? trigger.actions[name] : null
        if (command && typeof command.execute === "function") command.execute(trigger.item)
    }

    spacing: 0
    // A hook has no "Run now".
    Component.onCompleted: if (!trigger.routine) menu.removeItem(runNowItem)

    Styled.Button {
        objectName: "TriggerRowButton"
        Layout.fillWidth: true
        classes: trigger.item && trigger.item.isActive ? ["rail", "railItem", "active"] : ["rail", "railItem"]
        Accessible.name: trigger.item ? trigger.item.title : ""
        Accessible.description: trigger.item ? trigger.item.summary : ""
        ToolTip.text: trigger.item ? trigger.item.tip : ""
        ToolTip.visible: hovered && ToolTip.text !== ""
        ToolTip.delay: 600
        onClicked: trigger.runCommand(trigger.routine ? "open" : "edit")

        contentItem: RowLayout {
            spacing: 6
            Item {
                Layout.preferredWidth: 15
                Layout.preferredHeight: 14
                Layout.alignment: Qt.AlignVCenter
                TPathIcon {
                    objectName: "AgentIcon"
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    iconKey: "AssistantIcon"
                    visible: trigger.item ? trigger.item.isAgent === true : false
                    foreground: BrelkPalette.mutedText
                }
                TPathIcon {
                    objectName: "GraphIcon"
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    iconKey: "GraphIcon"
                    visible: trigger.item ? trigger.item.isAgent !== true : true
                    foreground: BrelkPalette.mutedText
                }
            }
            Column {
                Layout.fillWidth: true
                TText {
                    width: parent.width
                    text: trigger.item ? trigger.item.title : ""
                    font: Fonts.interfaceFont(13)
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                TText {
                    width: parent.width
                    text: trigger.item ? trigger.item.summary : ""
                    classes: ["muted"]
                    font: Fonts.interfaceFont(11)
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
        }
    }

    Styled.Button {
        id: actionsButton
        objectName: "TriggerActionsButton"
        classes: ["quiet"]
        Layout.preferredWidth: 26
        Layout.fillHeight: true
        padding: 4
        Accessible.name: trigger.actionsText
        ToolTip.text: trigger.actionsText
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: menu.popup(actionsButton, 0, actionsButton.height)
        contentItem: Item {
            TPathIcon {
                anchors.centerIn: parent
                width: 13
                height: 13
                iconKey: "SettingsIcon"
                foreground: BrelkPalette.mutedText
            }
        }

        Menu {
            id: menu
            objectName: "TriggerMenu"

            MenuItem {
                text: Tov.text(trigger.routine ? "RoutineSettings" : "HookSettings")
                onTriggered: trigger.runCommand("edit")
            }
            MenuItem {
                id: runNowItem
                text: Tov.text("TriggerRunNow")
                onTriggered: trigger.runCommand("runNow")
            }
            MenuItem {
                text: trigger.item ? trigger.item.toggleLabel : ""
                onTriggered: trigger.runCommand("toggle")
            }
            MenuSeparator {}
            MenuItem {
                text: Tov.text("Delete")
                onTriggered: trigger.runCommand("remove")
            }
        }
    }
}
