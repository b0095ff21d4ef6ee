import QtQuick
import Oskel

// While the connection to the other members is lost: black at 75 % over the screen with, centred,
// a no-network icon, "连接已断开", the explanation, and "重新加入" beside "离开会议".
Rectangle {
    id: overlay
    signal rejoin()
    signal leave()

    objectName: "connectionLostOverlay"
    color: Qt.rgba(0, 0, 0, 0.75)
    // Nothing behind it takes clicks.
    MouseArea { anchors.fill: parent }

    component OverlayButton: Rectangle {
        id: button
        property string icon
        property string label
        property color fill
        signal triggered()
        width: buttonRow.implicitWidth + 40
        height: 44
        radius: 22
        color: fill
        Row {
            id: buttonRow
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.icon.length > 0
                name: button.icon
                color: "white"
                size: 18
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                color: "white"
                font.pixelSize: 15
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.triggered()
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 14
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "wifi_off"
            color: Qt.rgba(1, 1, 1, 0.8)
            size: 56
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "连接已断开"
            color: "white"
            font.pixelSize: 20
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "与会议中其他成员的连接已中断"
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }
        Item { width: 1; height: 8 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            OverlayButton {
                objectName: "rejoinButton"
                icon: "refresh"
                label: "重新加入"
                fill: "#3B82F6"
                onTriggered: overlay.rejoin()
            }
            OverlayButton {
                objectName: "leaveButton"
                label: "离开会议"
                fill: "#EF4444"
                onTriggered: overlay.leave()
            }
        }
    }
}
