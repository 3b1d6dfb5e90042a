pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.Rail

// The session history tab: the search box with its scope and refresh, the matching saved
// sessions (live before archived) and the status line. Enter opens the selected session, Down
// moves from the search box into the list, and a single tap on a row opens it.
Rectangle {
    id: panel

    required property HistoryViewModel model

    color: BrelkPalette.background

    Component.onCompleted: {
        search.forceActiveFocus()
        if (matches.currentIndex >= 0) matches.positionViewAtIndex(matches.currentIndex, ListView.Contain)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        TText {
            classes: ["heading"]
            text: Tov.text("SessionHistory")
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            TextField {
                id: search
                objectName: "Search"
                Layout.fillWidth: true
                placeholderText: Tov.text("SearchConversations")
                text: panel.model.query
                Accessible.name: search.placeholderText
                onTextEdited: panel.model.query = search.text
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Down && matches.currentIndex >= 0) {
                        matches.positionViewAtIndex(matches.currentIndex, ListView.Contain)
                        matches.forceActiveFocus()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        event.accepted = true
                        panel.model.openSelected()
                    }
                }
            }
            CheckBox {
                objectName: "AllProjects"
                text: Tov.text("AllProjects")
                checked: panel.model.allProjects
                onToggled: panel.model.allProjects = checked
            }
            Button {
                objectName: "Refresh"
                text: Tov.text("Refresh")
                Accessible.name: text
                onClicked: panel.model.reload()
            }
        }

        // Without a search the host lists the archived sessions alone; say so, so that an
        // empty list does not read as "no conversations".
        TText {
            objectName: "ArchivedOnlyHint"
            Layout.fillWidth: true
            visible: panel.model.archivedOnly
            classes: ["muted"]
            wrapMode: Text.WordWrap
            text: Tov.text("HistoryArchivedOnly")
            Accessible.name: text
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: BrelkPalette.surface

            ListView {
                id: matches
                objectName: "Matches"
                anchors.fill: parent
                clip: true
                model: panel.model.results
                currentIndex: panel.model.selectedIndex
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: Tov.text("SessionHistory")
                ScrollBar.vertical: ScrollBar {}

                onCurrentIndexChanged: if (panel.model.selectedIndex !== matches.currentIndex) panel.model.selectedIndex = matches.currentIndex
                Keys.onReturnPressed: panel.model.openSelected()
                Keys.onEnterPressed: panel.model.openSelected()

                Connections {
                    target: panel.model
                    function onSelectedChanged() { matches.currentIndex = panel.model.selectedIndex }
                }

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string title
                    required property string name
                    required property string preview
                    required property string projectName
                    required property string project
                    required property string dateLabel
                    required property bool archived
                    required property bool isSuccess
                    required property bool isWarning
                    required property bool isError

                    width: ListView.view.width
                    implicitHeight: cells.implicitHeight + 16
                    color: row.ListView.isCurrentItem ? BrelkPalette.active : tap.hovered ? BrelkPalette.hover : "transparent"
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.name
                    Accessible.description: row.preview
                    Accessible.selected: row.ListView.isCurrentItem
                    Accessible.onPressAction: row.open()

                    function open() {
                        matches.currentIndex = row.index
                        panel.model.openSelected()
                    }

                    HoverHandler { id: tap }
                    TapHandler { onTapped: row.open() }

                    GridLayout {
                        id: cells
                        anchors.fill: parent
                        anchors.margins: 8
                        columns: 2
                        columnSpacing: 12

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            TText {
                                Layout.fillWidth: true
                                text: row.name
                                elide: Text.ElideRight
                                classes: row.archived ? ["muted"] : []
                            }
                            RowLayout {
                                visible: row.archived
                                spacing: 5
                                TPathIcon {
                                    iconKey: "ArchiveIcon"
                                    foreground: BrelkPalette.accent
                                    implicitWidth: 14
                                    implicitHeight: 14
                                }
                                TText {
                                    text: Tov.text("Archived")
                                    color: BrelkPalette.accent
                                }
                            }
                            TText {
                                Layout.fillWidth: true
                                text: row.preview
                                elide: Text.ElideRight
                                // The outcomes exclude one another.
                                classes: row.isSuccess ? ["muted", "running"]
                                    : row.isWarning ? ["muted", "asking"]
                                    : row.isError ? ["muted", "error"] : ["muted"]
                            }
                            TText {
                                visible: panel.model.allProjects
                                text: row.projectName
                                classes: ["muted"]
                                ToolTip.visible: projectHover.hovered
                                ToolTip.text: row.project
                                HoverHandler { id: projectHover }
                            }
                        }
                        TText {
                            Layout.alignment: Qt.AlignTop
                            text: row.dateLabel
                        }
                    }
                }
            }
        }

        TText {
            objectName: "Status"
            classes: ["muted"]
            text: panel.model.status
            Accessible.name: Tov.text("SessionHistory")
            Accessible.description: panel.model.status
        }
    }
}
