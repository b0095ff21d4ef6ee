import QtQuick
import Oskel

// A call control: a 56 by 56 rounded square with the icon (white at 30 % while active, 12 %
// otherwise) and the label below.
Column {
    id: control
    property string icon
    property string label
    property bool active: false
    signal triggered()

    spacing: 6
    Rectangle {
        objectName: "square"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 56
        height: 56
        radius: 18
        color: Qt.rgba(1, 1, 1, control.active ? 0.3 : 0.12)
        Icon {
            anchors.centerIn: parent
            name: control.icon
            color: "white"
            size: 26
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
