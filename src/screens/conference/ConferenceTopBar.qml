import QtQuick
import Oskel

// The top bar of the conference screens over a dark gradient: at the left a pill with the
// conference's icon and title, at the right a pill with a green dot and the duration, then one
// with a people icon and the member count.
Item {
    id: bar
    property string icon
    property string title
    property string duration
    property int memberCount: 1

    height: 80
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.6) }
            GradientStop { position: 1; color: "transparent" }
        }
    }

    component Pill: Rectangle {
        default property alias content: row.data
        height: 32
        width: row.implicitWidth + 24
        radius: 16
        color: Qt.rgba(1, 1, 1, 0.14)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
        }
    }

    Pill {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        Icon { anchors.verticalCenter: parent.verticalCenter; name: bar.icon; color: "white"; size: 16 }
        Text {
            objectName: "conferenceTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.title
            color: "white"
            font.pixelSize: 14
            font.bold: true
            elide: Text.ElideRight
            width: Math.min(implicitWidth, bar.width / 2)
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Pill {
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: "#22C55E"
            }
            Text {
                objectName: "conferenceDuration"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.duration
                color: "white"
                font.pixelSize: 13
                font.family: "monospace"
            }
        }
        Pill {
            Icon { anchors.verticalCenter: parent.verticalCenter; name: "group"; color: "white"; size: 16 }
            Text {
                objectName: "memberCount"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.memberCount
                color: "white"
                font.pixelSize: 13
            }
        }
    }
}
