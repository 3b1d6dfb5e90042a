import QtQuick
import QtQuick.Dialogs
import Brelk.Navigation
import Brelk.Rail

// Asks the user for a project folder, one at a time, starting in the folder its opener gives
// (the open project); `picked`
// carries the chosen folder's local path. Cancelling, or a folder without a local path, picks
// nothing.
FolderDialog {
    id: picker

    signal picked(string path)

    function pickPath(path: string) {
        if (path !== "") picker.picked(path)
    }

    title: Tov.text("ProjectFolder")
    onAccepted: picker.pickPath(LocalPaths.localPath(picker.selectedFolder))
}
