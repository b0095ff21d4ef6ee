import QtQuick
import Oskel

// A conference's ended view, centred: the icon (in a faint circle when asked), the text and the
// duration.
Column {
    id: view
    property string icon
    property bool circled: false
    property string text
    property string duration

    objectName: "endedView"
    spacing: 14
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 96
        height: 96
        radius: 48
        color: view.circled ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        Icon {
            anchors.centerIn: parent
            name: view.icon
            color: Qt.rgba(1, 1, 1, 0.7)
            size: 56
        }
    }
    Text {
        objectName: "endedText"
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.text
        color: "white"
        font.pixelSize: 22
        font.bold: true
    }
    Text {
        objectName: "endedDuration"
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.duration
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: 16
        font.family: "monospace"
    }
}
