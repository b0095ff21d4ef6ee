import QtQuick
import QtQuick.Controls

// A sheet rising from the bottom edge, with rounded top corners and a grab handle. It is as tall
// as its entries (the visible ones) and never taller than the window less a margin: then its
// entries scroll. Its place is bound to its height, so entries shown or hidden while it is open
// (or while it rises) never push it below the window edge.
Popup {
    id: sheet
    default property alias content: column.data
    // 1 while open; the rise animates it, not y, so that y keeps following the height.
    property real shown: 1
    readonly property real maximumHeight: parent ? parent.height - 48 : 400

    parent: Overlay.overlay
    modal: true
    // Escape closes a popup only while it has the focus.
    focus: true
    width: parent ? parent.width : 400
    height: Math.min(handle.height + column.implicitHeight + topPadding + bottomPadding, maximumHeight)
    x: 0
    y: parent ? parent.height - height * shown : 0
    padding: 0
    topPadding: 8
    bottomPadding: 16

    enter: Transition { NumberAnimation { property: "shown"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic } }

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
    contentItem: Item {
        Item {
            id: handle
            width: parent.width
            height: 16
            Rectangle {
                width: 40
                height: 4
                radius: 2
                color: Theme.hint
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
        Flickable {
            objectName: "sheetFlick"
            anchors.top: handle.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            contentWidth: width
            contentHeight: column.implicitHeight
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: column
                width: parent.width
                spacing: 0
            }
        }
    }
}
