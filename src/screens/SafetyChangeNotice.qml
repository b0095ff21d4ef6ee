import QtQuick
import QtQuick.Layouts
import Oskel

// The line in a conversation's message list after the contact's key changed: "对方的安全码已变更"
// with a link to the safety-number view. Shown until that view has been opened.
Item {
    id: notice
    objectName: "safetyChangeNotice"
    property var controller
    signal openRequested()

    visible: controller ? controller.keyChanged : false
    implicitHeight: visible ? pill.height + 16 : 0

    Rectangle {
        id: pill
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        width: Math.min(row.implicitWidth + 28, notice.width)
        height: row.implicitHeight + 14
        radius: height / 2
        color: Theme.card
        border.width: 1
        border.color: Theme.error
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Icon { name: "shield"; color: Theme.error; size: 18 }
            Text {
                text: "对方的安全码已变更"
                color: Theme.onSurface
                font.pixelSize: 13
            }
            Text {
                objectName: "safetyNoticeLink"
                text: "验证安全码"
                color: Theme.primary
                font.pixelSize: 13
                font.underline: true
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.PointingHandCursor
                    onClicked: notice.openRequested()
                }
            }
        }
    }
}
