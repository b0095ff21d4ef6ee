import QtQuick
import QtQuick.Controls

// The raised button of the theme; shows a small progress circle instead of its text while
// loading, and cannot be pressed then.
Button {
    id: button
    property bool loading: false

    enabled: !loading
    leftPadding: 32
    rightPadding: 32
    topPadding: 16
    bottomPadding: 16
    font.pixelSize: 16
    font.weight: Font.DemiBold

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            visible: !button.loading
            text: button.text
            font: button.font
            color: Theme.buttonText
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.loading
            running: button.loading
            width: 24
            height: 24
        }
    }
    background: Rectangle {
        radius: Theme.buttonRadius
        color: Theme.buttonFill
        opacity: button.down ? 0.85 : 1
    }
}
