import QtQuick

// The peer is typing: a bubble with three dots pulsing together.
Rectangle {
    id: bubble
    width: 64
    height: 36
    radius: 18
    color: Theme.bubbleOther

    Row {
        anchors.centerIn: parent
        spacing: 6
        Repeater {
            model: 3
            delegate: Rectangle {
                id: dot
                property real value: 0
                width: 5
                height: 5
                radius: 2.5
                color: "grey"
                opacity: 0.3 + 0.7 * value
                SequentialAnimation on value {
                    running: bubble.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: 0; to: 1; duration: 600 }
                    NumberAnimation { from: 1; to: 0; duration: 600 }
                }
            }
        }
    }
}
