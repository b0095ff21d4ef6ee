import QtQuick
import QtQuick.Controls.Basic

// A check box in the theme's colours (the Basic style would draw a white box and black text
// whatever the theme).
CheckBox {
    id: box
    spacing: 8

    indicator: Rectangle {
        x: box.leftPadding
        y: (box.height - height) / 2
        implicitWidth: 20
        implicitHeight: 20
        radius: 5
        color: box.checked ? Theme.primary : "transparent"
        border.width: box.checked ? 0 : 2
        border.color: Theme.hint
        Icon {
            anchors.centerIn: parent
            visible: box.checked
            name: "check"
            color: Theme.onPrimary
            size: 16
        }
    }
    contentItem: Text {
        leftPadding: box.indicator.width + box.spacing
        text: box.text
        color: Theme.onSurface
        font.pixelSize: 14
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
