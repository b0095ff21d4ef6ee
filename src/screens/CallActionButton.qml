import QtQuick
import Oskel

// Accept or decline an incoming call: a 72 by 72 circle in the colour holding a white icon.
Rectangle {
    id: button
    property string icon
    signal triggered()

    width: 72
    height: 72
    radius: 36
    Icon {
        anchors.centerIn: parent
        name: button.icon
        color: "white"
        size: 32
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.triggered()
    }
}
