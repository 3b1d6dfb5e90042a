import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Navigation
import Brelk.FeedTemplates

// The thumbnail button of an image sent with a message: a quiet button holding the picture,
// 44 by 32 with its proportions kept, hidden until the picture is loaded.
Styled.Button {
    id: button

    // One of a FeedRowViewModel's images.
    property var image: ({})
    readonly property SentImageThumbnail thumbnail: button.contentItem as SentImageThumbnail

    classes: ["quiet"]
    visible: button.thumbnail !== null && button.thumbnail.loaded
    leftPadding: 0
    topPadding: 0
    rightPadding: 0
    bottomPadding: 0
    implicitWidth: 44
    implicitHeight: 32
    Accessible.name: Tov.text("OpenImage")
    ToolTip.text: Tov.text("OpenImage")
    ToolTip.visible: button.hovered
    ToolTip.delay: 600

    contentItem: SentImageThumbnail {
        objectName: "Thumbnail"
        image: button.image
        implicitWidth: 44
        implicitHeight: 32
    }
}
