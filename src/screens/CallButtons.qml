import QtQuick
import QtQuick.Controls
import Oskel

// The voice and video call buttons of a contact's conversation header. A call that cannot
// start (no microphone, or no camera for video) reports the notice; a started one opens the
// call screen at once.
Row {
    id: buttons
    property string peerId
    property string peerName
    property var router
    signal refused(string text)

    function startCall(video) {
        if (!app.calls)
            return
        const refusal = app.calls.startCall(peerId, peerName, video)
        if (refusal.length > 0)
            buttons.refused(refusal)
        else if (router)
            router.openCallScreen()
    }

    spacing: 4
    ToolButton {
        objectName: "voiceCallButton"
        onClicked: buttons.startCall(false)
        background: Item {}
        contentItem: Icon { name: "phone"; color: Theme.titleContent }
    }
    ToolButton {
        objectName: "videoCallButton"
        onClicked: buttons.startCall(true)
        background: Item {}
        contentItem: Icon { name: "videocam"; color: Theme.titleContent }
    }
}
