import QtQuick
import QtQuick.Controls

// One entry of an AppMenu: an optional icon and the text, in the colour of the entry.
MenuItem {
    id: entry
    property string iconName: ""
    property color textColor: Theme.onSurface

    implicitHeight: 46
    leftPadding: 12
    rightPadding: 20
    contentItem: Row {
        spacing: 14
        Icon {
            name: entry.iconName
            color: entry.textColor
            size: 22
            anchors.verticalCenter: parent.verticalCenter
            visible: entry.iconName.length > 0
        }
        Text {
            text: entry.text
            color: entry.textColor
            font.pixelSize: 16
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 10
        color: entry.highlighted || entry.down ? Qt.rgba(Theme.hint.r, Theme.hint.g, Theme.hint.b, 0.18) : "transparent"
    }
}
