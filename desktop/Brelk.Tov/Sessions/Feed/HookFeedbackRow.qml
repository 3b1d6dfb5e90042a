import Brelk.Theme
import Brelk.Sessions
import Brelk.FeedTemplates

// The prompt a post-round hook sent the agent in the user's place: drawn like a prompt, with
// the graph badge in the question colour, the header "Hook: name · iteration/maximum", no copy
// button and no images.
MessageCard {
    property SessionTabViewModel session: null

    objectName: "HookFeedbackRow"
    badgeSize: 24
    badgeRadius: 6
    iconKey: "GraphIcon"
    iconSize: 14
    iconColor: BrelkPalette.question
    gap: 8
    showImages: false
}
