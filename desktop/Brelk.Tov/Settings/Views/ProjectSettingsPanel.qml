pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.SettingsViews
import Brelk.ShellTemplates

// The Project section: the open project with its trust and the trust buttons, then two tabs,
// the role skills of its agents (a list beside an editor) and its own permissions (the
// command-policy editor in project scope). Below 600 px the list moves above the editor.
Item {
    id: panel

    required property ProjectSettingsViewModel project
    // Stacked below 600 px; an unmeasured width keeps the arrangement as it is.
    property bool stacked: false

    onWidthChanged: if (width > 0) panel.stacked = width < 600
    // Shown, the panel asks its model to load; the model skips what it has loaded already.
    onVisibleChanged: if (visible) panel.project.ensureLoaded()
    Component.onCompleted: if (visible) panel.project.ensureLoaded()

    component Card: TBorder {
        classes: ["card"]
    }

    component Muted: TText {
        classes: ["muted"]
        wrapMode: Text.Wrap
    }

    // A small bordered chip on the raised surface.
    component Chip: TBorder {
        background: BrelkPalette.surfaceRaised
        borderColor: BrelkPalette.border
        borderLeft: 1
        borderTop: 1
        borderRight: 1
        borderBottom: 1
        radius: 4
        paddingLeft: 6
        paddingTop: 1
        paddingRight: 6
        paddingBottom: 1
    }

    // A path in the monospace font, its first characters and its end kept when it is too long.
    component PathText: TText {
        id: pathText
        required property string path
        property real room: width
        // The layout gives it the room left; its text follows that room, never the other way.
        Layout.preferredWidth: 0
        classes: ["muted"]
        text: TextTrim.elideKeepPrefix(pathText.path, pathText.font, pathText.room, 8)
        maximumLineCount: 1
        ToolTip.visible: pathHover.hovered && pathText.path !== ""
        ToolTip.text: pathText.path
        Accessible.name: pathText.path
        HoverHandler { id: pathHover }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Card {
            objectName: "NoProjectCard"
            Layout.fillWidth: true
            visible: !panel.project.hasProject
            Muted {
                width: parent.width
                text: Tov.text("NoProjectOpen")
            }
        }

        Card {
            objectName: "ProjectCard"
            Layout.fillWidth: true
            visible: panel.project.hasProject

            RowLayout {
                width: parent.width
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        TText {
                            objectName: "ProjectName"
                            classes: ["heading"]
                            width: Math.min(implicitWidth, parent.width)
                            height: Math.max(implicitHeight, trustChip.height)
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            text: panel.project.projectName
                        }
                        Chip {
                            id: trustChip
                            objectName: "TrustChip"
                            TText {
                                objectName: "TrustStatus"
                                classes: panel.project.isRestricted ? ["asking"] : ["muted"]
                                font: Fonts.interfaceFont(11)
                                text: panel.project.trustStatusLabel
                            }
                        }
                    }
                    PathText {
                        objectName: "ProjectRoot"
                        Layout.fillWidth: true
                        font: Fonts.monoFont(12)
                        path: panel.project.projectRoot
                    }
                }

                Flow {
                    Layout.alignment: Qt.AlignVCenter
                    Layout.maximumWidth: panel.width / 2
                    // One line when there is room: a Flow's own implicit width follows the lines
                    // it has already broken into.
                    Layout.preferredWidth: (trustButton.visible ? trustButton.implicitWidth + spacing : 0)
                                           + (restrictButton.visible ? restrictButton.implicitWidth + spacing : 0)
                                           + refreshButton.implicitWidth
                    spacing: 6
                    Styled.Button {
                        id: trustButton
                        objectName: "TrustFolder"
                        classes: ["primary"]
                        text: Tov.text("TrustFolder")
                        visible: panel.project.isRestricted
                        enabled: !panel.project.isBusy
                        onClicked: panel.project.trustProject()
                    }
                    // The folder's other actions are buttons of one kind, as the skill's are.
                    Styled.Button {
                        id: restrictButton
                        objectName: "RestrictFolder"
                        text: Tov.text("RestrictFolder")
                        visible: panel.project.isTrusted
                        enabled: !panel.project.isBusy
                        onClicked: panel.project.restrictProject()
                    }
                    Styled.Button {
                        id: refreshButton
                        objectName: "RefreshProject"
                        text: Tov.text("Refresh")
                        onClicked: panel.project.reload()
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "ProjectTabs"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            visible: panel.project.hasProject

            TabBar {
                id: tabs
                Layout.fillWidth: true
                background: null

                Styled.TabButton {
                    objectName: "RoleSkillsTab"
                    width: implicitWidth
                    // The open tab stands out as the open section's button does.
                    classes: checked ? ["primary"] : []
                    text: Tov.text("RoleSkillsHeading")
                    // A press through the accessibility tree clicks without checking.
                    onClicked: tabs.setCurrentIndex(0)
                }
                Styled.TabButton {
                    objectName: "ProjectPermissionsTab"
                    width: implicitWidth
                    classes: checked ? ["primary"] : []
                    text: Tov.text("Permissions")
                    onClicked: tabs.setCurrentIndex(1)
                }
            }

            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: tabs.currentIndex

                GridLayout {
                    id: skillsLayout
                    objectName: "SkillsLayout"
                    columns: panel.stacked ? 1 : 2
                    columnSpacing: panel.stacked ? 0 : 12
                    rowSpacing: panel.stacked ? 10 : 0

                    Card {
                        id: listCard
                        objectName: "SkillsListCard"
                        // Its content fills it: the size comes from the layout, not the content.
                        implicitWidth: 220
                        implicitHeight: 122
                        Layout.row: 0
                        Layout.column: 0
                        Layout.preferredWidth: panel.stacked ? -1 : 220
                        Layout.fillWidth: panel.stacked
                        Layout.fillHeight: !panel.stacked
                        Layout.preferredHeight: panel.stacked
                            ? Math.min(122, listCard.paddingTop + listCard.paddingBottom + listCard.borderTop
                                       + listCard.borderBottom + heading.implicitHeight + 6 + skillRows.implicitHeight)
                            : -1
                        paddingLeft: panel.stacked ? 10 : listCard.look.paddingLeft
                        paddingTop: panel.stacked ? 7 : listCard.look.paddingTop
                        paddingRight: panel.stacked ? 10 : listCard.look.paddingRight
                        paddingBottom: panel.stacked ? 7 : listCard.look.paddingBottom

                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 6
                            TText {
                                id: heading
                                classes: ["heading"]
                                text: Tov.text("RoleSkillsHeading")
                            }
                            Muted {
                                objectName: "RoleSkillsHint"
                                Layout.fillWidth: true
                                visible: !panel.stacked
                                font: Fonts.interfaceFont(12)
                                text: Tov.text("RoleSkillsHint")
                            }
                            Flickable {
                                objectName: "RoleSkillsList"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                contentWidth: width
                                contentHeight: skillRows.implicitHeight
                                flickableDirection: Flickable.VerticalFlick
                                boundsBehavior: Flickable.StopAtBounds
                                clip: true
                                ScrollBar.vertical: ScrollBar {}

                                Column {
                                    id: skillRows
                                    width: parent.width
                                    Repeater {
                                        model: panel.project.skills
                                        delegate: Styled.Button {
                                            id: skillButton
                                            required property RoleSkillItem item
                                            width: skillRows.width
                                            bottomInset: 4
                                            bottomPadding: skillButton.look.style.paddingBottom + 4
                                            classes: skillButton.item.isSelected ? ["rail", "active"] : ["rail"]
                                            onClicked: panel.project.selectSkill(skillButton.item)
                                            Accessible.name: skillButton.item.displayTitle
                                            Accessible.description: skillButton.item.sourceLabel
                                            contentItem: ColumnLayout {
                                                spacing: 2
                                                TText {
                                                    Layout.fillWidth: true
                                                    font: Fonts.interfaceFont(13, 600)
                                                    // A skill's name is read whole: long names wrap.
                                                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                                    text: skillButton.item.displayTitle
                                                    Accessible.ignored: true
                                                }
                                                TText {
                                                    Layout.fillWidth: true
                                                    classes: ["muted"]
                                                    font: Fonts.interfaceFont(11.5)
                                                    elide: Text.ElideRight
                                                    text: skillButton.item.sourceLabel
                                                    Accessible.ignored: true
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    Card {
                        objectName: "SkillEditorCard"
                        implicitWidth: 300
                        implicitHeight: 240
                        Layout.row: panel.stacked ? 1 : 0
                        Layout.column: panel.stacked ? 0 : 1
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        Muted {
                            objectName: "SelectSkillPrompt"
                            anchors.centerIn: parent
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            visible: !panel.project.hasSelection
                            text: Tov.text("SelectSkillPrompt")
                        }

                        ColumnLayout {
                            objectName: "SkillEditor"
                            anchors.fill: parent
                            spacing: 8
                            visible: panel.project.hasSelection

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Flow {
                                    Layout.fillWidth: true
                                    spacing: 8
                                    TText {
                                        objectName: "SkillTitle"
                                        classes: ["heading"]
                                        width: Math.min(implicitWidth, parent.width)
                                        height: Math.max(implicitHeight, sourceChip.height)
                                        verticalAlignment: Text.AlignVCenter
                                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                        text: panel.project.selectedSkill ? panel.project.selectedSkill.displayTitle : ""
                                    }
                                    Chip {
                                        id: sourceChip
                                        TText {
                                            objectName: "SkillSource"
                                            classes: ["muted"]
                                            font: Fonts.interfaceFont(11)
                                            text: panel.project.selectedSkill ? panel.project.selectedSkill.sourceLabel : ""
                                        }
                                    }
                                }
                                PathText {
                                    objectName: "SkillPath"
                                    Layout.fillWidth: true
                                    font: Fonts.monoFont(11.5)
                                    path: panel.project.selectedSkill ? panel.project.selectedSkill.relativePath : ""
                                }
                            }

                            TBorder {
                                objectName: "SkillFault"
                                classes: ["banner", "failure"]
                                Layout.fillWidth: true
                                visible: panel.project.hasFault
                                TText {
                                    width: parent.width
                                    classes: ["error"]
                                    wrapMode: Text.Wrap
                                    text: panel.project.fault
                                }
                            }

                            Styled.ScrollView {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Layout.minimumHeight: 80
                                Styled.TextArea {
                                    objectName: "SkillContentEditor"
                                    font: Fonts.monoFont(12.5)
                                    wrapMode: TextEdit.Wrap
                                    text: panel.project.draftContent
                                    onTextChanged: if (text !== panel.project.draftContent) panel.project.draftContent = text
                                    Accessible.name: Tov.text("RoleSkillsHeading")
                                }
                            }

                            Flow {
                                Layout.fillWidth: true
                                spacing: 8
                                Styled.Button {
                                    id: saveSkill
                                    objectName: "SaveSkillButton"
                                    classes: ["primary"]
                                    text: Tov.text("Save")
                                    enabled: panel.project.canSave
                                    onClicked: panel.project.save()
                                }
                                Styled.Button {
                                    objectName: "ResetSkillButton"
                                    text: Tov.text("ResetToDefault")
                                    visible: panel.project.canReset
                                    onClicked: panel.project.reset()
                                }
                                Styled.Button {
                                    objectName: "OpenSkillFileButton"
                                    text: Tov.text("OpenSkillFile")
                                    visible: panel.project.canOpenFile
                                    onClicked: panel.project.openFile()
                                }
                                Muted {
                                    objectName: "SkillStatus"
                                    height: saveSkill.height
                                    verticalAlignment: Text.AlignVCenter
                                    visible: panel.project.hasStatus
                                    text: panel.project.status
                                }
                            }
                        }
                    }
                }

                // Made only while its tab is in front: a hidden editor would stand beside the
                // global one on the accessibility tree.
                Loader {
                    id: projectPolicy
                    objectName: "ProjectPolicy"
                    readonly property bool wanted: StackLayout.isCurrentItem
                    onWantedChanged: projectPolicy.follow()
                    Component.onCompleted: projectPolicy.follow()
                    function follow() {
                        if (projectPolicy.wanted)
                            projectPolicy.setSource("CommandPolicyPanel.qml", { policy: panel.project.policy })
                        else
                            projectPolicy.source = ""
                    }
                }
            }
        }
    }
}
