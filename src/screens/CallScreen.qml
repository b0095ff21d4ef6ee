import QtQuick
import Oskel

// A one-to-one call on the route "/call": the incoming view, the in-call video or voice view
// with the controls, and the ended view until the screen closes itself.
Item {
    id: screen
    objectName: "callScreen"
    property var router
    property var controller: app.calls ? app.calls.createScreenController(screen) : null
    readonly property string view: controller ? controller.view : "ended"
    // Emitted when the screen goes (closed by itself or left).
    signal gone()

    // Leaving the screen during a call (the banner then brings it back).
    focus: true
    Keys.onEscapePressed: if (router) router.popRoute()
    Keys.onBackPressed: if (router) router.popRoute()

    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: gone()

    Connections {
        target: screen.controller
        function onCloseRequested() {
            if (screen.router && screen.router.isTop(screen))
                screen.router.popRoute()
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#1A1A2E" }
            GradientStop { position: 1; color: "#16213E" }
        }
    }

    // Video: the remote picture covers the screen, the local preview sits top right.
    RendererVideo {
        objectName: "remoteVideo"
        anchors.fill: parent
        renderer: screen.controller ? screen.controller.remoteRenderer : null
        visible: screen.view === "video"
    }
    Rectangle {
        objectName: "localPreview"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        width: 120
        height: 170
        radius: 12
        color: "black"
        border.color: Qt.rgba(1, 1, 1, 0.3)
        border.width: 1
        clip: true
        visible: screen.view === "video"
        RendererVideo {
            objectName: "localVideo"
            anchors.fill: parent
            anchors.margins: 1
            renderer: screen.controller ? screen.controller.localRenderer : null
            mirrored: screen.controller ? screen.controller.mirrorLocal : false
        }
    }

    // Ended: the name and "通话已结束".
    Column {
        objectName: "endedView"
        anchors.centerIn: parent
        spacing: 12
        visible: screen.view === "ended"
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.controller ? screen.controller.displayName : ""
            color: "white"
            font.pixelSize: 28
            font.bold: true
        }
        Text {
            objectName: "endedText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "通话已结束"
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 16
        }
    }

    // Incoming and voice: the avatar and the name; "来电" or the status and the duration.
    Column {
        objectName: "partyView"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: parent.height * 0.18
        spacing: 14
        visible: screen.view === "incoming" || screen.view === "voice"
        CallAvatar {
            objectName: "callAvatar"
            anchors.horizontalCenter: parent.horizontalCenter
            url: screen.controller ? screen.controller.avatarUrl : ""
            initial: screen.controller ? screen.controller.initial : "?"
        }
        Text {
            objectName: "incomingLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: screen.view === "incoming"
            text: "来电"
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 16
        }
        Text {
            objectName: "callName"
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.controller ? screen.controller.displayName : ""
            color: "white"
            font.pixelSize: 28
            font.bold: true
        }
        Text {
            objectName: "callStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: screen.view === "voice"
            text: screen.controller ? screen.controller.statusText : ""
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 16
        }
        Text {
            objectName: "voiceDuration"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: screen.view === "voice" && screen.controller && screen.controller.durationShown
            text: screen.controller ? screen.controller.durationText : ""
            color: "white"
            font.pixelSize: 20
            font.family: "monospace"
        }
    }

    // Incoming: decline on the left, accept on the right.
    Row {
        objectName: "incomingActions"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 60
        spacing: Math.min(240, screen.width / 3)
        visible: screen.view === "incoming"
        CallActionButton {
            objectName: "declineButton"
            color: "#EF4444"
            icon: "call_end"
            onTriggered: screen.controller.decline()
        }
        CallActionButton {
            objectName: "acceptButton"
            color: "#22C55E"
            icon: "phone"
            onTriggered: screen.controller.accept()
        }
    }

    // In-call controls.
    Column {
        objectName: "callControls"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        spacing: 16
        visible: screen.view === "video" || screen.view === "voice"
        Text {
            objectName: "videoDuration"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: screen.view === "video" && screen.controller && screen.controller.durationShown
            text: screen.controller ? screen.controller.durationText : ""
            color: "white"
            font.pixelSize: 18
            font.family: "monospace"
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 28
            CallControlButton {
                objectName: "muteButton"
                icon: screen.controller && screen.controller.muted ? "mic_off" : "mic"
                label: screen.controller ? screen.controller.muteLabel : ""
                active: screen.controller ? screen.controller.muted : false
                onTriggered: screen.controller.toggleMute()
            }
            HangUpButton {
                onTriggered: screen.controller.hangUp()
            }
            CallControlButton {
                objectName: "cameraButton"
                visible: screen.view === "video"
                icon: screen.controller && screen.controller.cameraOff ? "videocam_off" : "videocam"
                label: screen.controller ? screen.controller.cameraLabel : ""
                active: screen.controller ? screen.controller.cameraOff : false
                onTriggered: screen.controller.toggleCamera()
            }
            CallControlButton {
                objectName: "speakerButton"
                visible: screen.view === "voice"
                icon: screen.controller && screen.controller.speakerOn ? "volume_up" : "volume_down"
                label: "扬声器"
                active: screen.controller ? screen.controller.speakerOn : false
                onTriggered: screen.controller.toggleSpeaker()
            }
        }
        Rectangle {
            objectName: "switchCameraPill"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: screen.view === "video"
            width: pillRow.implicitWidth + 32
            height: 36
            radius: 18
            color: Qt.rgba(1, 1, 1, 0.12)
            Row {
                id: pillRow
                anchors.centerIn: parent
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "flip_camera"
                    color: "white"
                    size: 18
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "切换摄像头"
                    color: "white"
                    font.pixelSize: 13
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: screen.controller.switchCamera()
            }
        }
    }
}
