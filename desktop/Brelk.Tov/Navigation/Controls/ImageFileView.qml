import QtQuick
import Brelk.Theme
import Brelk.Navigation

// The view of an image tab: the picture shrunk to fit (never enlarged), named by the file's
// name; "Could not open file: ..." in its place when it cannot be shown.
Item {
    id: view

    // The image tab (an ImageFileTabViewModel).
    property TabViewModel tab: null

    ImagePreviewItem {
        id: picture
        objectName: "Picture"
        anchors.fill: parent
        tab: view.tab
        visible: picture.error === ""
        Accessible.role: Accessible.Graphic
        Accessible.name: view.tab ? view.tab.title : ""
    }
    TText {
        objectName: "OpenError"
        visible: picture.error !== ""
        width: view.width
        text: picture.error
        wrapMode: Text.Wrap
    }
}
