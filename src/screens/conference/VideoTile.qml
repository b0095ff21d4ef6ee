import QtQuick
import Oskel

// One member of a video conference: a dark rounded card (3 from its cell's edges) with the
// member's video scaled to cover, mirrored when asked, or the avatar while the camera is off or
// the renderer shows no stream; at the bottom left a pill with a red crossed-out microphone
// while muted, and the name.
Item {
    id: tile
    objectName: "videoTile"
    property string name
    property string initial: "?"
    property string avatarUrl
    property var renderer: null
    property bool cameraOff: false
    property bool muted: false
    property bool mirrored: false
    readonly property bool showsVideo: !cameraOff && renderer !== null && renderer.hasVideo

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.margins: 3
        radius: 16
        color: "#1E1E2E"
        clip: true

        RendererVideo {
            objectName: "tileVideo"
            anchors.fill: parent
            renderer: tile.renderer
            mirrored: tile.mirrored
            visible: tile.showsVideo
        }
        CallAvatar {
            objectName: "tileAvatar"
            anchors.centerIn: parent
            visible: !tile.showsVideo
            url: tile.avatarUrl
            initial: tile.initial
            size: 70
            cornerRadius: 35
            letterSize: 30
        }
        Rectangle {
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 8
            width: label.implicitWidth + 16
            height: 26
            radius: 13
            color: Qt.rgba(0, 0, 0, 0.5)
            Row {
                id: label
                anchors.centerIn: parent
                spacing: 4
                Icon {
                    objectName: "tileMuted"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: tile.muted
                    name: "mic_off"
                    color: "#EF4444"
                    size: 14
                }
                Text {
                    objectName: "tileName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: tile.name
                    color: "white"
                    font.pixelSize: 12
                }
            }
        }
    }
}
