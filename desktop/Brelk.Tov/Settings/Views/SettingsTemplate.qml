import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Navigation
import Brelk.ProviderViews
import Brelk.SettingsViews
import Brelk.Usage

// The settings tab: five section buttons (the open section's one highlighted) and, below them,
// the open section. The hosted views are built with the page and only hidden, so a section
// shows again as it was left; the policy editor, whose rows are all its model's, is made only
// while it is shown, so that no hidden copy of it stands on the accessibility tree.
Item {
    id: page

    required property SettingsViewModel model

    component SectionButton: Styled.Button {
        required property bool chosen
        classes: chosen ? ["primary"] : []
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.topMargin: 12
        anchors.rightMargin: 16
        anchors.bottomMargin: 12
        spacing: 10

        // Wraps onto a second line when the window is narrower than the five buttons.
        Flow {
            objectName: "SectionButtons"
            Layout.fillWidth: true
            spacing: 4

            SectionButton {
                objectName: "GeneralSettingsTabButton"
                text: Tov.text("General")
                chosen: page.model.showGeneral
                onClicked: page.model.generalSection()
            }
            SectionButton {
                objectName: "ProjectSettingsTabButton"
                text: Tov.text("Project")
                chosen: page.model.showProject
                onClicked: page.model.projectSection()
            }
            SectionButton {
                objectName: "PermissionsSettingsTabButton"
                text: Tov.text("Permissions")
                chosen: page.model.showPermissions
                onClicked: page.model.permissionsSection()
            }
            SectionButton {
                objectName: "ProvidersSettingsTabButton"
                text: Tov.text("Providers")
                chosen: page.model.showProviders
                onClicked: page.model.providersSection()
            }
            SectionButton {
                objectName: "UsageSettingsTabButton"
                text: Tov.text("Usage")
                chosen: page.model.showUsage
                onClicked: page.model.usageSection()
            }
        }

        Item {
            objectName: "Sections"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ProjectSettingsPanel {
                objectName: "ProjectSection"
                anchors.fill: parent
                visible: page.model.showProject
                project: page.model.projectSettings
            }
            Loader {
                id: permissions
                objectName: "PermissionsSection"
                anchors.fill: parent
                visible: page.model.showPermissions
                onVisibleChanged: permissions.follow()
                Component.onCompleted: permissions.follow()
                function follow() {
                    if (page.model.showPermissions)
                        permissions.setSource("CommandPolicyPanel.qml", { policy: page.model.policySettings })
                    else
                        permissions.source = ""
                }
            }
            Item {
                objectName: "ProvidersSection"
                anchors.fill: parent
                visible: page.model.showProviders

                ProviderPanel {
                    anchors.fill: parent
                    providers: page.model.providerSettings
                }
            }
            UsagePanel {
                objectName: "UsageSection"
                anchors.fill: parent
                visible: page.model.showUsage
                usage: page.model.usageStats
            }
            GeneralSection {
                objectName: "GeneralSection"
                anchors.fill: parent
                visible: page.model.showGeneral
                model: page.model
            }
        }
    }
}
