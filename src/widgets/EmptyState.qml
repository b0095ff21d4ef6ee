import QtQuick

// A list's empty state: an icon, a line and a hint.
Column {
    id: empty
    property string iconName
    property string title
    property string hint

    spacing: 10
    Icon {
        name: empty.iconName
        color: Theme.hint
        size: 64
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Text {
        text: empty.title
        color: Theme.onSurface
        opacity: 0.7
        font.pixelSize: 16
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Text {
        text: empty.hint
        color: Theme.hint
        font.pixelSize: 13
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
