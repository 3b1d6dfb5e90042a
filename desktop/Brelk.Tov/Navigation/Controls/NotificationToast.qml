pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// A short notice in a card: an accent stripe coloured by its kind ("success", "warn",
// "failure", or neutral), the message (selectable, scrolling beyond 160 high), an optional
// action control beside it and an optional "×" button that runs the dismiss command. The
// host decides when the toast shows and hides. A toast holds a sentence: a long message shows
// its first sentence (ToastRule), so a list the message carries never covers the view; the
// whole message stays the toast's accessible description.
Item {
    id: toast

    property string message: ""
    // What the card shows of the message.
    readonly property string shownMessage: ToastRule.shown(toast.message)
    // The view model's command the "×" button runs, or null.
    property UiCommand dismissCommand: null
    // The "×" button shows while this holds: while a dismiss command is set, or where the host
    // answers `dismissed` itself.
    property bool dismissible: toast.dismissCommand !== null
    // An item placed under the message; shown only while set.
    property Item actionContent: null
    // "success", "warn", "failure" or "" (neutral).
    property string kind: ""

    readonly property color stripeColor: toast.kind === "success" ? BrelkPalette.brush("BrelkIncomingConnectionBrush")
                                       : toast.kind === "warn" ? BrelkPalette.question
                                       : toast.kind === "failure" ? BrelkPalette.error
                                       : BrelkPalette.accent
    readonly property color messageColor: toast.kind === "success" ? BrelkPalette.brush("BrelkIncomingConnectionBrush")
                                        : toast.kind === "failure" ? BrelkPalette.error
                                        : BrelkPalette.text

    // The "×" button was pressed: after the dismiss command runs.
    signal dismissed()

    function dismiss() {
        if (toast.dismissCommand) toast.dismissCommand.execute(undefined)
        toast.dismissed()
    }

    // The card is at most this wide; a longer message wraps on words into lines of even length,
    // and the card is as wide as its longest line.
    readonly property int maxWidth: 440
    // The message's width as laid out: its own width on one line, or the narrowest width that
    // keeps the number of lines it takes at the widest.
    property real textWidth: 0

    // The lines the message takes at `width` when it wraps on words, as its text does.
    function linesAt(width: real): int {
        var paragraphs = toast.shownMessage.split("\n")
        var lines = 0
        for (var p = 0; p < paragraphs.length; ++p) {
            var words = paragraphs[p].split(" ")
            var line = ""
            lines += 1
            for (var w = 0; w < words.length; ++w) {
                var longer = line === "" ? words[w] : line + " " + words[w]
                if (line === "" || metrics.advanceWidth(longer) <= width) {
                    line = longer
                } else {
                    lines += 1
                    line = words[w]
                }
            }
            // A word wider than a line is cut where it must be.
            lines += Math.max(0, Math.ceil(metrics.advanceWidth(line) / width) - 1)
        }
        return lines
    }

    function fitText() {
        // Two pixels to spare: the shown text lays out as the measure does, give or take rounding
        // and its cursor.
        var spare = 2 + messageText.leftPadding + messageText.rightPadding
        var widest = toast.maxWidth - card.chrome - spare
        var paragraphs = toast.shownMessage.split("\n")
        var natural = 0
        for (var p = 0; p < paragraphs.length; ++p)
            natural = Math.max(natural, metrics.advanceWidth(paragraphs[p]))
        if (natural <= widest) {
            toast.textWidth = Math.ceil(natural) + spare
            return
        }
        var lines = toast.linesAt(widest)
        var low = widest / lines
        var high = widest
        while (high - low > 1) {
            var middle = (low + high) / 2
            if (toast.linesAt(middle) > lines)
                low = middle
            else
                high = middle
        }
        toast.textWidth = Math.ceil(high) + spare
    }

    implicitWidth: Math.min(toast.maxWidth, card.implicitWidth)
    implicitHeight: card.implicitHeight
    Accessible.role: Accessible.AlertMessage
    Accessible.name: toast.shownMessage
    Accessible.description: toast.shownMessage === toast.message.trim() ? "" : toast.message

    onActionContentChanged: if (toast.actionContent) toast.actionContent.parent = actionHost
    onShownMessageChanged: toast.fitText()
    onDismissibleChanged: toast.fitText()
    Component.onCompleted: toast.fitText()

    // Measures the message's words in its font.
    FontMetrics {
        id: metrics
        font: messageText.font
        onFontChanged: toast.fitText()
    }

    // The card's shadow: offset 0, 8; blurred 24; black at 0x8C.
    Repeater {
        model: 6
        Rectangle {
            required property int index
            x: -index * 2
            y: 8 - index * 2
            width: card.width + index * 4
            height: card.height + index * 4
            radius: 8 + index * 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(0, 0, 0, 0.55 * (6 - index) / 21)
        }
    }

    Rectangle {
        id: card
        objectName: "Card"
        width: toast.width
        height: toast.height
        // The action's own width, not the host's childrenRect: read inside this binding, Qt
        // recomputes that rectangle there and reports a loop.
        // Everything beside the message: the stripe, the margins and the "×" button.
        readonly property real chrome: stripe.x + stripe.width + stripe.rightMargin + dismissButton.usedWidth + 10
        implicitWidth: card.chrome
                       + Math.max(toast.textWidth, actionHost.visible ? toast.actionContent.width : 0)
        implicitHeight: Math.max(16, body.implicitHeight, dismissButton.visible ? 24 : 0) + 16
        color: BrelkPalette.surfaceRaised
        border.width: 1
        border.color: BrelkPalette.fieldBorder
        radius: 8

        Rectangle {
            id: stripe
            objectName: "AccentStripe"
            readonly property int rightMargin: 10
            x: 10
            y: 8
            width: 3
            height: Math.max(16, card.height - 16)
            radius: 2
            color: toast.stripeColor
        }

        Column {
            id: body
            x: stripe.x + stripe.width + stripe.rightMargin
            width: card.width - x - dismissButton.usedWidth - 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            Flickable {
                id: scroller
                width: parent.width
                height: Math.min(160, messageText.implicitHeight)
                contentWidth: width
                contentHeight: messageText.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.VerticalFlick
                ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

                TSelectableText {
                    id: messageText
                    objectName: "MessageText"
                    width: scroller.width
                    text: toast.shownMessage
                    wrapMode: TextEdit.Wrap
                    font: Fonts.interfaceFont(12.5)
                    color: toast.messageColor
                }
            }

            Item {
                id: actionHost
                objectName: "ActionHost"
                visible: toast.actionContent !== null
                width: parent.width
                height: visible ? toast.actionContent.height : 0
            }
        }

        Styled.Button {
            id: dismissButton
            objectName: "DismissButton"
            readonly property real usedWidth: visible ? width + 8 - 4 : 0
            classes: ["quiet"]
            visible: toast.dismissible
            text: "\u00D7"
            x: card.width - width - 10 + 4
            y: 8 - 2
            width: 24
            height: 24
            padding: 0
            ToolTip.text: Tov.text("Close")
            ToolTip.visible: hovered
            Accessible.name: Tov.text("Close")
            onClicked: toast.dismiss()
        }
    }
}
