pragma ComponentBehavior: Bound

import QtQuick
import Brelk.Theme
import Brelk.ProviderViews

// One group of the catalogue (account sign-in, cloud, local, custom endpoint): its title over
// its presets, which flow as a wrap of buttons in the monospaced font.
Column {
    id: group

    required property catalogGroup modelData

    signal pick(providerKindItem kind)

    spacing: 4
    topPadding: 6
    bottomPadding: 6

    TText {
        classes: ["heading"]
        text: group.modelData.title
    }
    // The group's items panel: the entries' own margins space them.
    Flow {
        objectName: "GroupItems"
        width: group.width
        Repeater {
            model: group.modelData.items
            delegate: ProviderCatalogItem {
                onPicked: kind => group.pick(kind)
            }
        }
    }
}
