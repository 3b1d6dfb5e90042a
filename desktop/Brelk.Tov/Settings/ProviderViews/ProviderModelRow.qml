import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Navigation
import Brelk.Theme
import Brelk.ProviderViews

// One model of a connection: its check box, its name with the notes "Added manually" and "Not
// listed by provider", and its actions: "For new sessions" on the default, "Set as default"
// on another marked model, the context size of a marked model and "Remove" on one added by
// name. In a narrow list the actions move to a second line under the name.
//
// The check box and the context box show the host's state only: a click or a typed size goes
// to the panel (`marking`, `contextEntered`), and the box keeps the old state until the host's
// new state rebuilds the row.
Item {
    id: row

    required property modelItem modelData
    required property int index
    property bool narrow: false
    readonly property providerModelItem model_: row.modelData.model
    readonly property string modelId: row.model_.id
    readonly property string label: row.model_.label
    readonly property bool marked: row.model_.marked
    readonly property string contextText: row.model_.context === undefined || row.model_.context === null
                                          ? "" : String(row.model_.context)
    // What the list's look reads of a row.
    readonly property bool hovered: pointer.hovered
    readonly property ControlLook partLook: ControlLook {
        control: row
        kind: "ListBoxItem"
        classes: ["modelList"]
        part: "PART_ContentPresenter"
    }

    // The check box was used: the panel asks the host to change the mark.
    signal marking(modelItem item)
    signal makeDefault(modelItem item)
    signal remove(modelItem item)
    // The context box was left or Enter was pressed in it, with its text trimmed.
    signal contextEntered(modelItem item, string text)

    objectName: "ModelRow" + row.index
    width: ListView.view ? ListView.view.width : implicitWidth
    implicitWidth: grid.implicitWidth + 22
    implicitHeight: Math.max(28, grid.implicitHeight + 2)
    Accessible.role: Accessible.ListItem
    Accessible.name: row.label

    HoverHandler { id: pointer }

    Rectangle {
        objectName: "PART_ContentPresenter"
        anchors.fill: parent
        radius: 3
        color: row.partLook.style.background
    }

    GridLayout {
        id: grid
        x: 8
        y: 1
        width: row.width - 22
        height: row.height - 2
        columns: 3
        columnSpacing: 4
        rowSpacing: 2

        ModelCheck {
            id: check
            objectName: "ModelCheck"
            checked: row.marked
            // A click asks the host; the box changes when its new state arrives.
            nextCheckState: function() { return check.checkState }
            Layout.row: 0
            Layout.column: 0
            Layout.minimumHeight: 24
            Layout.alignment: Qt.AlignVCenter
            Accessible.name: row.modelId
            // The box shows the host's state again (an accessible toggle flips it), then asks.
            onClicked: {
                check.checked = Qt.binding(() => row.marked)
                row.marking(row.modelData)
            }
        }

        RowLayout {
            objectName: "ModelName"
            spacing: 4
            Layout.row: 0
            Layout.column: 1
            Layout.columnSpan: row.narrow ? 2 : 1
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            TText {
                objectName: "ModelLabel"
                text: row.label
                elide: Text.ElideRight
                rightPadding: 4
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.alignment: Qt.AlignVCenter
                ToolTip.text: row.modelId
                ToolTip.visible: labelHover.hovered
                ToolTip.delay: 600
                HoverHandler { id: labelHover }
            }
            TText {
                classes: ["muted"]
                text: Tov.text("AddedManually")
                font.pixelSize: 11
                visible: row.model_.manual
                Layout.alignment: Qt.AlignVCenter
            }
            TText {
                classes: ["asking"]
                text: Tov.text("NotListedByProvider")
                font.pixelSize: 11
                visible: row.model_.missing
                Layout.alignment: Qt.AlignVCenter
            }
        }

        Row {
            objectName: "ModelActions"
            spacing: 4
            Layout.row: row.narrow ? 1 : 0
            Layout.column: row.narrow ? 1 : 2
            Layout.columnSpan: row.narrow ? 2 : 1
            Layout.alignment: Qt.AlignRight + Qt.AlignVCenter

            TText {
                classes: ["running"]
                text: Tov.text("ForNewSessions")
                font.pixelSize: 11
                visible: row.modelData.isDefault
                anchors.verticalCenter: parent.verticalCenter
            }
            Styled.Button {
                classes: ["quiet"]
                text: Tov.text("SetAsDefault")
                font: Fonts.interfaceFont(12)
                leftPadding: 4; rightPadding: 4; topPadding: 1; bottomPadding: 1
                visible: row.modelData.offerDefault
                anchors.verticalCenter: parent.verticalCenter
                Accessible.description: row.label
                onClicked: row.makeDefault(row.modelData)
            }
            Styled.TextField {
                id: context
                objectName: "ContextBox"
                width: 72
                implicitHeight: Math.max(24, context.contentHeight + context.topPadding + context.bottomPadding)
                leftPadding: 4; rightPadding: 4; topPadding: 1; bottomPadding: 1
                font: Fonts.interfaceFont(12)
                text: row.contextText
                placeholderText: Tov.text("Context")
                visible: row.marked
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: Tov.text("ModelContextName").replace("{0}", row.label)
                ToolTip.text: Tov.text("ContextTokensHint")
                ToolTip.visible: context.hovered
                ToolTip.delay: 600
                Keys.onReturnPressed: event => { event.accepted = true; context.send() }
                Keys.onEnterPressed: event => { event.accepted = true; context.send() }
                onActiveFocusChanged: if (!context.activeFocus) context.send()

                // Hands the typed size on and shows the host's size again until its answer.
                function send(): void {
                    const typed = context.text.trim()
                    context.text = Qt.binding(() => row.contextText)
                    row.contextEntered(row.modelData, typed)
                }
            }
            Styled.Button {
                classes: ["quiet"]
                text: Tov.text("Remove")
                font: Fonts.interfaceFont(12)
                leftPadding: 4; rightPadding: 4; topPadding: 1; bottomPadding: 1
                visible: row.model_.manual
                anchors.verticalCenter: parent.verticalCenter
                Accessible.description: row.label
                onClicked: row.remove(row.modelData)
            }
        }
    }
}
