import QtQuick
import QtQuick.Controls

// One entry of a bottom sheet.
ItemDelegate {
    id: entry
    property string iconName: ""
    property color textColor: Theme.onSurface

    width: parent ? parent.width : 300
    height: 52
    contentItem: Row {
        spacing: 16
        leftPadding: 12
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
}
