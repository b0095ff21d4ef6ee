import QtQuick
import QtQuick.Controls

// A sheet rising from the bottom edge, with rounded top corners and a grab handle.
Popup {
    id: sheet
    default property alias content: column.data

    parent: Overlay.overlay
    modal: true
    width: parent ? parent.width : 400
    x: 0
    y: parent ? parent.height - height : 0
    padding: 0
    topPadding: 8
    bottomPadding: 16

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; duration: 200; easing.type: Easing.OutCubic } }

    background: Rectangle {
        color: Theme.card
        radius: 20
        Rectangle { // square off the bottom corners
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 20
            color: parent.color
        }
    }
    contentItem: Column {
        id: column
        spacing: 0
        Rectangle {
            width: 40
            height: 4
            radius: 2
            color: Theme.hint
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item { width: 1; height: 12 }
    }
}
