import QtQuick
import QtQuick.Controls

// A drop-down menu in the app's colours: a card with rounded corners holding AppMenuItems,
// styled like the entries of a bottom sheet.
Menu {
    id: menu
    padding: 6
    margins: 8

    background: Rectangle {
        implicitWidth: 200
        radius: 14
        color: Theme.card
        border.width: 1
        border.color: Qt.rgba(Theme.hint.r, Theme.hint.g, Theme.hint.b, 0.3)
    }
}
