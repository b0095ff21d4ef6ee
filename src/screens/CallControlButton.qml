import QtQuick
import Oskel

// A call control: a rounded square with the icon and the label below. As on the call screen by
// default (56 by 56, radius 18, white at 30 % while active and 12 % otherwise); a tinted control
// shows its icon in the active colour on that colour at activeOpacity while active.
Column {
    id: control
    property string icon
    property string label
    property bool active: false
    property int side: 56
    property real cornerRadius: 18
    property real restOpacity: 0.12
    property real activeOpacity: 0.3
    property color activeColor: "white"
    property bool tinted: false
    // The change of appearance is animated over this many milliseconds (0: at once).
    property int animationMs: 0
    signal triggered()

    spacing: 6
    Rectangle {
        objectName: "square"
        anchors.horizontalCenter: parent.horizontalCenter
        width: control.side
        height: control.side
        radius: control.cornerRadius
        color: control.active ? Qt.rgba(control.activeColor.r, control.activeColor.g, control.activeColor.b,
                                        control.activeOpacity)
                              : Qt.rgba(1, 1, 1, control.restOpacity)
        Behavior on color { enabled: control.animationMs > 0; ColorAnimation { duration: control.animationMs } }
        Icon {
            anchors.centerIn: parent
            name: control.icon
            color: control.tinted && control.active ? control.activeColor : "white"
            size: 26
            Behavior on color { enabled: control.animationMs > 0; ColorAnimation { duration: control.animationMs } }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: control.triggered()
        }
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: control.label
        color: "white"
        font.pixelSize: 12
    }
}
