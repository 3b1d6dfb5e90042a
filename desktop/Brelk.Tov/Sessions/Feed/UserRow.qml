import Brelk.Sessions
import Brelk.FeedTemplates

// A prompt the user wrote (or a schedule sent): the person badge, the header ("You" or
// "Scheduled", the time, "Copy prompt"), the message and the images sent with it.
MessageCard {
    property SessionTabViewModel session: null

    objectName: "UserRow"
}
