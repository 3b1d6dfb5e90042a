import QtQuick
import Brelk.Theme
import Brelk.Navigation
import Brelk.FeedTemplates

// A file changed during a tool call: "Changes during command: " and its path, then its lines.
Column {
    id: changed

    required property fileChangeItem change

    TText {
        width: changed.width
        wrapMode: Text.Wrap
        text: Tov.text("ChangesDuringCommand").replace("{0}", () => changed.change.path)
    }
    FileDiffLines {
        width: changed.width
        minimumLineWidth: changed.width
        inViewport: false
        change: changed.change
    }
}
