import QtQuick
import QtQuick.Controls

// The filled input field of the theme, with a leading icon and an optional trailing item.
TextField {
    id: field
    property string iconName: ""
    property alias trailing: trailingHolder.data

    leftPadding: iconName.length > 0 ? 52 : 20
    rightPadding: trailingHolder.children.length > 0 ? 52 : 20
    topPadding: 16
    bottomPadding: 16
    font.pixelSize: 15
    color: Theme.onSurface
    placeholderTextColor: Theme.hint
    selectByMouse: true

    background: Rectangle {
        radius: Theme.inputRadius
        color: Theme.inputFill
        border.width: field.activeFocus ? 1 : 0
        border.color: Theme.primary
    }
    Icon {
        visible: field.iconName.length > 0
        name: field.iconName
        color: Theme.hint
        size: 22
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.verticalCenter: parent.verticalCenter
    }
    Item {
        id: trailingHolder
        width: 40
        height: 40
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
    }
}
