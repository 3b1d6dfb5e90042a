import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.ShellViews

// A branch without a worktree on disk: its name and the button that restores its worktree.
RowLayout {
    id: sleeping

    required property gitSleepingBranchItem branch
    property ShellPanelBehaviour behaviour: null

    spacing: 0

    TText {
        Layout.fillWidth: true
        Layout.leftMargin: 6
        Layout.alignment: Qt.AlignVCenter
        text: sleeping.branch.name
        classes: ["muted"]
        font: Fonts.monoFont(11.5)
        elide: Text.ElideRight
    }
    Styled.Button {
        Layout.rightMargin: 6
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        classes: ["quiet"]
        leftPadding: 5
        rightPadding: 5
        topPadding: 1
        bottomPadding: 1
        implicitHeight: Math.max(22, implicitContentHeight + 2)
        font: Fonts.interfaceFont(11)
        text: Tov.text("GitWakeBranch")
        onClicked: if (sleeping.behaviour) sleeping.behaviour.wakeSleepingBranch(sleeping.branch)
    }
}
