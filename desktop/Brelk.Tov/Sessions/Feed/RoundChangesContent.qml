import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.FeedTemplates

// The opened body of a round's changed files, in two tabs: the net changes of the round and
// the changes by the command that made them, each file a RoundFileDiff. The first tab is
// chosen whenever the body is built; the choice is not kept.
Item {
    id: content

    required property RoundChangesViewModel changes
    readonly property styleLook listLook: StyleSheet.look("ItemsControl", ["diffList"], [], "")

    objectName: "RoundChangesContent"
    implicitHeight: column.implicitHeight + 2 + 8

    component ModeTab: Styled.TabButton {
        id: tab

        readonly property styleLook tabLook: StyleSheet.look("TabItem", ["diffMode"], [], "")

        implicitHeight: Math.max(tab.tabLook.minHeight, tab.implicitContentHeight + tab.topPadding + tab.bottomPadding)
        leftPadding: tab.tabLook.paddingLeft
        topPadding: tab.tabLook.paddingTop
        rightPadding: tab.tabLook.paddingRight
        bottomPadding: tab.tabLook.paddingBottom
        font: Fonts.interfaceFont(tab.tabLook.fontSize)
        width: tab.implicitWidth
        // A press through the accessibility tree clicks without checking.
        onClicked: tab.TabBar.tabBar.setCurrentIndex(tab.TabBar.index)
    }

    // A viewport at most 300 high that never scrolls sideways.
    component ChangesViewport: ScrollView {
        id: viewport

        default property alias body: inner.data
        readonly property styleLook viewportLook: StyleSheet.look("ScrollViewer", ["roundDiffViewport"], [], "")

        Layout.fillWidth: true
        Layout.topMargin: viewport.viewportLook.marginTop
        Layout.preferredHeight: Math.min(viewport.viewportLook.maxHeight, inner.implicitHeight)
        contentWidth: viewport.availableWidth
        contentHeight: inner.implicitHeight
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            id: inner
            width: viewport.availableWidth
            spacing: 4
        }
    }

    component EmptyNote: TText {
        width: parent ? parent.width : 0
        classes: ["muted", "feedMeta"]
        wrapMode: Text.Wrap
    }

    // A command line on one line, cut with an ellipsis; pointing at it shows the whole line,
    // and its text can be selected and copied.
    component CommandCaption: Item {
        id: caption

        required property string command

        implicitHeight: line.implicitHeight
        clip: true
        ToolTip.text: caption.command
        ToolTip.visible: captionHover.hovered

        HoverHandler {
            id: captionHover
        }
        TSelectableText {
            id: line
            objectName: "CommandCaption"
            classes: ["diffCaption"]
            text: caption.command
            wrapMode: TextEdit.NoWrap
        }
        Rectangle {
            visible: line.implicitWidth > caption.width
            anchors.right: parent.right
            height: parent.height
            width: dots.implicitWidth + 4
            color: BrelkPalette.surface
            TText {
                id: dots
                anchors.right: parent.right
                anchors.top: parent.top
                topPadding: line.topPadding
                classes: ["muted", "feedMeta"]
                text: "\u2026"
            }
        }
    }

    ColumnLayout {
        id: column

        x: 8
        y: 2
        width: content.width - 16
        spacing: 4

        TabBar {
            id: tabs
            objectName: "DiffModes"
            Layout.fillWidth: true
            currentIndex: 0
            background: null

            ModeTab {
                objectName: "NetTab"
                text: Tov.text("RoundChangesNet")
            }
            ModeTab {
                objectName: "CommandsTab"
                text: Tov.text("RoundChangesByCommand")
            }
        }

        ChangesViewport {
            objectName: "NetChanges"
            visible: tabs.currentIndex === 0

            EmptyNote {
                objectName: "EmptyNet"
                visible: !content.changes.hasNetChanges
                text: Tov.text("RoundChangesEmptyNet")
            }
            Column {
                width: parent.width
                spacing: content.listLook.spacing
                Repeater {
                    model: content.changes.net
                    RoundFileDiff {
                        required property var modelData
                        width: parent.width
                        change: modelData
                    }
                }
            }
        }

        ChangesViewport {
            objectName: "CommandChanges"
            visible: tabs.currentIndex === 1

            EmptyNote {
                objectName: "EmptyCommands"
                visible: !content.changes.hasCommandChanges
                text: Tov.text("RoundChangesEmptyCommands")
            }
            Column {
                width: parent.width
                spacing: content.listLook.spacing
                Repeater {
                    model: content.changes.commands
                    Column {
                        id: byCommand
                        required property commandChangesItem modelData
                        width: parent.width
                        spacing: 4
                        bottomPadding: 4

                        CommandCaption {
                            width: parent.width
                            command: byCommand.modelData.command
                        }
                        Column {
                            id: files
                            readonly property styleLook listLook: StyleSheet.look("ItemsControl", ["diffList"], [], "")
                            width: parent.width
                            spacing: files.listLook.spacing
                            Repeater {
                                model: byCommand.modelData.files
                                RoundFileDiff {
                                    required property var modelData
                                    width: parent.width
                                    change: modelData
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
