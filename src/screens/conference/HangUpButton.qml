import QtQuick
import Oskel

// The red rounded-square hang-up button of the call and conference screens, with a red glow
// when asked.
Rectangle {
    id: button
    property int side: 68
    property bool glowing: false
    signal triggered()

    objectName: "hangUpButton"
    width: side
    height: side
    radius: 22
    color: "#EF4444"
    SoftGlow {
        z: -1
        visible: button.glowing
        glowColor: Qt.rgba(0.94, 0.27, 0.27, 0.4)
        cornerRadius: button.radius
        blur: 16
        spread: 2
    }
    Icon {
        anchors.centerIn: parent
        name: "call_end"
        color: "white"
        size: button.side / 2
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.triggered()
    }
}
