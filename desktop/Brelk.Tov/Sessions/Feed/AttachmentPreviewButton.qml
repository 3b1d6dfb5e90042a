pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates

// The thumbnail button of an attached image, sent with a message or in the draft: a quiet
// button holding the picture, 44 by 32 with its proportions kept, hidden until the picture is
// loaded and for a file that is not a readable image. Pressing it opens the picture in a modal
// preview window over the button's window.
Styled.Button {
    id: button

    // One of a FeedRowViewModel's images, or a draft attachment's image.
    property imageItem image
    readonly property SentImageThumbnail thumbnail: button.contentItem as SentImageThumbnail
    // The preview window while one is open.
    property ImagePreviewWindow preview: null

    classes: ["quiet"]
    visible: button.thumbnail !== null && button.thumbnail.loaded
    leftPadding: 0
    topPadding: 0
    rightPadding: 0
    bottomPadding: 0
    implicitWidth: 44
    implicitHeight: 32
    Accessible.name: button.thumbnail !== null && button.thumbnail.loaded ? button.thumbnail.openName
                                                                          : Tov.text("OpenImage")
    ToolTip.text: Tov.text("OpenImage")
    ToolTip.visible: button.hovered
    ToolTip.delay: 600

    // Opens the preview; nothing happens without a picture or a window to hold it.
    function open() {
        const owner = button.Window.window
        if (!button.visible || owner === null || button.preview !== null) return
        button.preview = previewWindow.createObject(owner, { owner: owner, image: button.image }) as ImagePreviewWindow
    }
    function previewClosed() {
        const shown = button.preview
        button.preview = null
        if (shown !== null) shown.destroy()
    }

    onClicked: button.open()
    Component.onDestruction: if (button.preview !== null) button.preview.close()

    contentItem: SentImageThumbnail {
        objectName: "Thumbnail"
        image: button.image
        implicitWidth: 44
        implicitHeight: 32
    }

    Component {
        id: previewWindow
        ImagePreviewWindow {
            onClosed: button.previewClosed()
        }
    }
}
