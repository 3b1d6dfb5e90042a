import QtQuick
import QtQuick.Controls

// A one-line box for a secret (a key, a credential). It holds a dot for each character and
// never the secret itself, so no text, event or accessible reading of it carries the secret:
// typed and pasted characters go to `secretEdited`, their dots to the box. The owner keeps the
// secret and gives it back as `secret`; a new secret shows as its dots.
//
//     TSecretField { secret: form.secret; onSecretEdited: (value) => form.secret = value }
TextField {
    id: box

    property string secret: ""
    // The mask character.
    property string dot: "\u25CF"
    // The secret as edited here; the owner's `secret` replaces it when it differs.
    property string typed: ""

    signal secretEdited(string secret)

    // Replaces the characters from `start` to `end` by `typed`, in the secret and as dots.
    function splice(start: int, end: int, typed: string): void {
        const next = box.typed.slice(0, start) + typed + box.typed.slice(end)
        box.typed = next
        box.remove(start, end)
        box.insert(start, box.dot.repeat(typed.length))
        box.cursorPosition = start + typed.length
        box.secretEdited(next)
    }

    inputMethodHints: Qt.ImhSensitiveData + Qt.ImhHiddenText + Qt.ImhNoPredictiveText + Qt.ImhNoAutoUppercase
    function adopt(): void {
        if (box.typed === box.secret && box.text.length === box.secret.length) return
        box.typed = box.secret
        box.text = box.dot.repeat(box.secret.length)
    }

    Component.onCompleted: box.adopt()
    onSecretChanged: box.adopt()
    Keys.onPressed: event => {
        const start = box.selectionStart
        const end = box.selectionEnd
        if (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut)) {
            // Nothing leaves the box.
            event.accepted = true
        } else if (event.matches(StandardKey.Paste)
                   || (event.key === Qt.Key_Insert && (event.modifiers & Qt.ShiftModifier))) {
            box.splice(start, end, SecretClipboard.text().replace(/[\r\n]/g, ""))
            event.accepted = true
        } else if (event.key === Qt.Key_Backspace) {
            if (start !== end) box.splice(start, end, "")
            else if (start > 0) box.splice((event.modifiers & Qt.ControlModifier) ? 0 : start - 1, start, "")
            event.accepted = true
        } else if (event.key === Qt.Key_Delete) {
            const length = box.length
            if (start !== end) box.splice(start, end, "")
            else if (start < length) box.splice(start, (event.modifiers & Qt.ControlModifier) ? length : start + 1, "")
            event.accepted = true
        } else if (event.text.length > 0 && event.text >= " " && event.text !== "\u007F"
                   && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))) {
            box.splice(start, end, event.text)
            event.accepted = true
        }
    }
    // Text that reached the box another way (an input method): into the secret, as dots.
    onTextChanged: {
        var shown = box.text
        for (var i = 0; i < shown.length; ++i) {
            if (shown[i] === box.dot) continue
            var end = i
            while (end < shown.length && shown[end] !== box.dot) ++end
            var added = shown.slice(i, end)
            box.remove(i, end)
            box.typed = box.typed.slice(0, i) + added + box.typed.slice(i)
            box.insert(i, box.dot.repeat(added.length))
            box.secretEdited(box.typed)
            return
        }
    }
}
