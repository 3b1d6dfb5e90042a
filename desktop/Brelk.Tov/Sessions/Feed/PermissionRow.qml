import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates

// A permission question of the agent. While it is the session's open question the card shows
// the command, its folder, the policy rule, the agent's description and the answer buttons;
// once closed it shrinks to the outcome and the command. The command and the folder are the
// text the person approves: they wrap and are never cut, and invisible or direction-changing
// characters in them show as visible marks.
TBorder {
    id: card

    required property FeedRowViewModel row
    // The session the row belongs to, as the row frame gives it; unused here.
    property SessionTabViewModel session: null
    readonly property string command: FormatMarks.visible(card.row.commandText)
    readonly property string directory: FormatMarks.visible(card.row.directoryText)

    objectName: "PermissionRow"
    classes: card.row.canAnswer ? ["card", "permission", "asking"] : ["card", "permission"]

    // Answers the row's open question with its option while no answer is being sent.
    component AnswerButton: Styled.Button {
        id: answer

        required property FeedRowViewModel row
        required property string option

        enabled: !(answer.row.answer as AsyncCommand).isRunning
        onClicked: if (answer.row.answer !== null) answer.row.answer.execute(answer.option)
    }

    Column {
        width: parent.width

        // The closed question: its outcome and the command, the folder as the command's tip.
        Row {
            objectName: "PermissionSummary"
            width: parent.width
            spacing: 8
            visible: !card.row.canAnswer

            TText {
                id: outcome
                objectName: "PermissionLabel"
                classes: ["muted"]
                text: card.row.permissionLabel
            }
            TSelectableText {
                objectName: "SummaryCommand"
                width: parent.width - outcome.width - 8
                classes: ["mono"]
                text: card.command
                wrapMode: TextEdit.Wrap
                ToolTip.text: card.directory
                ToolTip.visible: summaryHover.hovered && card.directory !== ""

                HoverHandler {
                    id: summaryHover
                }
            }
        }

        // The open question.
        Row {
            objectName: "PermissionQuestion"
            width: parent.width
            spacing: 9
            visible: card.row.canAnswer

            Item {
                width: 17
                height: 22
                TPathIcon {
                    y: 3
                    width: 16
                    height: 16
                    classes: ["asking"]
                    iconKey: "DiamondIcon"
                    visible: card.row.canAnswer
                }
            }

            ColumnLayout {
                width: parent.width - 17 - 9
                spacing: 4

                TText {
                    objectName: "QuestionHeading"
                    classes: ["heading"]
                    text: Tov.text("AllowCommand")
                }
                TText {
                    objectName: "PolicyReason"
                    Layout.fillWidth: true
                    classes: ["asking"]
                    text: card.row.policyReason
                    wrapMode: Text.Wrap
                    visible: card.row.hasPolicyReason
                }
                TBorder {
                    Layout.fillWidth: true
                    classes: ["inset"]

                    TSelectableText {
                        objectName: "QuestionCommand"
                        width: parent.width
                        classes: ["mono"]
                        text: card.command
                        wrapMode: TextEdit.Wrap
                    }
                }
                Row {
                    Layout.fillWidth: true
                    spacing: 10

                    TText {
                        id: directoryLabel
                        classes: ["muted"]
                        text: Tov.text("Directory")
                    }
                    TSelectableText {
                        objectName: "QuestionDirectory"
                        width: parent.width - directoryLabel.width - 10
                        classes: ["mono"]
                        text: card.directory
                        wrapMode: TextEdit.Wrap
                    }
                }
                TSelectableText {
                    objectName: "QuestionDescription"
                    Layout.fillWidth: true
                    text: card.row.description
                    wrapMode: TextEdit.Wrap
                }
                Flow {
                    objectName: "AnswerButtons"
                    Layout.fillWidth: true
                    visible: card.row.canAnswer
                    spacing: 6
                    topPadding: 2
                    bottomPadding: 2

                    AnswerButton {
                        objectName: "Allow"
                        row: card.row
                        option: "allow-once"
                        classes: ["primary"]
                        text: Tov.text("Allow")
                    }
                    AnswerButton {
                        objectName: "AlwaysAllow"
                        row: card.row
                        option: "allow-always"
                        text: Tov.text("AlwaysAllowCommands")
                        visible: card.row.canAllowAlways
                        ToolTip.text: Tov.text("PermissionModeScope")
                        ToolTip.visible: hovered
                    }
                    AnswerButton {
                        objectName: "Deny"
                        row: card.row
                        option: "reject-once"
                        text: Tov.text("Deny")
                    }
                }
            }
        }
    }
}
