import QtQuick
import QtQuick.Window
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates

// An attached image in a modal window over its owner: at most 960 by 720, never larger than
// the owner, centred on it, with "Close" at the bottom right (Escape closes too). The window
// shows once the picture is decoded (at most 2560 on its longer side); when it cannot be,
// the window never shows and closes at once.
Window {
    id: preview

    required property Window owner
    required property imageItem image
    signal closed()

    objectName: "ImagePreview"
    title: preview.image.name
    transientParent: preview.owner
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    width: place.width
    height: place.height
    x: place.x
    y: place.y
    color: BrelkPalette.surface
    visible: picture.loaded

    onVisibleChanged: if (!preview.visible && picture.loaded) preview.closed()

    PreviewPlacement {
        id: place
        owner: preview.owner
        maxWidth: 960
        maxHeight: 720
    }

    Shortcut {
        sequence: "Esc"
        onActivated: preview.close()
    }

    SentImageThumbnail {
        id: picture
        objectName: "Picture"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: closeButton.top
        anchors.margins: 12
        anchors.bottomMargin: 8
        image: preview.image
        decodeSide: 2560
        Accessible.role: Accessible.Graphic
        Accessible.name: preview.title
        onFailedChanged: if (picture.failed) preview.closed()
    }

    Styled.Button {
        id: closeButton
        objectName: "CloseButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        text: Tov.text("Close")
        onClicked: preview.close()
    }
}
