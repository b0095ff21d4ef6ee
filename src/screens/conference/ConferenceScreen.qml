import QtQuick
import Oskel

// A video conference on the route "/conference": the grid of video tiles (the local member
// first) above the bottom controls, the top bar, the connection-lost overlay between the grid and
// the bars, and the ended view until the screen closes itself.
Item {
    id: screen
    objectName: "conferenceScreen"
    property var router
    property var controller: app.conferences ? app.conferences.createScreenController(screen, true) : null
    readonly property bool ended: controller ? controller.ended : true
    // Emitted when the screen goes (closed by itself or left).
    signal gone()

    focus: true
    Keys.onEscapePressed: if (router) router.popRoute()
    Keys.onBackPressed: if (router) router.popRoute()
    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: gone()

    ConferenceCloser { target: screen.controller; screen: screen }

    Rectangle {
        anchors.fill: parent
        color: "#0F0F1A"
    }

    GridView {
        id: grid
        objectName: "tileGrid"
        readonly property string kind: screen.controller ? screen.controller.gridKind : "single"
        readonly property int columns: screen.controller ? screen.controller.gridColumns : 1
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 120
        visible: !screen.ended
        interactive: contentHeight > height
        clip: true
        cellWidth: kind === "grid" ? width / columns : width
        cellHeight: kind === "single" ? height
                  : kind === "pair" ? height / 2
                  : cellWidth / (screen.controller ? screen.controller.tileAspect : 1)
        model: screen.controller ? screen.controller.members : null
        delegate: VideoTile {
            required property var model
            width: grid.cellWidth
            height: grid.cellHeight
            name: model.name
            initial: model.initial
            avatarUrl: model.avatarUrl
            renderer: model.renderer
            cameraOff: model.cameraOff
            muted: model.muted
            mirrored: model.mirror
        }
    }

    ConnectionLostOverlay {
        anchors.fill: parent
        visible: !screen.ended && screen.controller && screen.controller.connectionLost
        onRejoin: screen.controller.rejoin()
        onLeave: screen.controller.leave()
    }

    ConferenceTopBar {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        visible: !screen.ended
        icon: "videocam"
        title: screen.controller ? screen.controller.title : ""
        duration: screen.controller ? screen.controller.durationText : ""
        memberCount: screen.controller ? screen.controller.memberCount : 1
    }

    Item {
        objectName: "conferenceControls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 120
        visible: !screen.ended
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
            }
        }
        Row {
            anchors.centerIn: parent
            spacing: 24
            CallControlButton {
                objectName: "muteButton"
                side: 52
                cornerRadius: 16
                restOpacity: 0.1
                icon: screen.controller && screen.controller.muted ? "mic_off" : "mic"
                label: screen.controller ? screen.controller.muteLabel : ""
                active: screen.controller ? screen.controller.muted : false
                onTriggered: screen.controller.toggleMute()
            }
            CallControlButton {
                objectName: "cameraButton"
                side: 52
                cornerRadius: 16
                restOpacity: 0.1
                icon: screen.controller && screen.controller.cameraOff ? "videocam_off" : "videocam"
                label: screen.controller ? screen.controller.cameraLabel : ""
                active: screen.controller ? screen.controller.cameraOff : false
                onTriggered: screen.controller.toggleCamera()
            }
            HangUpButton {
                side: 64
                onTriggered: screen.controller.leave()
            }
            CallControlButton {
                objectName: "switchCameraButton"
                side: 52
                cornerRadius: 16
                restOpacity: 0.1
                icon: "flip_camera"
                label: "切换摄像头"
                onTriggered: screen.controller.switchCamera()
            }
        }
    }

    ConferenceEndedView {
        anchors.centerIn: parent
        visible: screen.ended
        icon: "videocam_off"
        text: "会议已结束"
        duration: screen.controller ? screen.controller.durationText : ""
    }
}
