import QtQuick
import Oskel

// One member of a voice conference: the avatar (80 by 80, in the member's fill colour) and,
// while the member is taken to be speaking and not muted, three rings pulsing behind it with the
// screen's pulse values, an accent border and an accent glow; below, the name and the status
// line ("已静音" or "正在通话").
Item {
    id: card
    objectName: "voiceCard"
    property string name
    property string initial: "?"
    property string avatarUrl
    property bool speaking: false
    property bool muted: false
    property color fill
    property color accent
    // The current values of the screen's pulse animations (0.85 to 1.4).
    property var pulses: []
    readonly property bool highlighted: speaking && !muted

    function ringOpacity(v) { return (1 - (v - 0.85) / 0.55) * 0.45 }

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Qt.rgba(1, 1, 1, 0.05)
        border.color: Qt.rgba(1, 1, 1, 0.06)
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 16
        spacing: 10

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 88
            height: 88

            Item {
                objectName: "pulseRings"
                anchors.fill: parent
                visible: card.highlighted
                Repeater {
                    model: card.pulses.length
                    Rectangle {
                        required property int index
                        readonly property real value: card.pulses[index]
                        anchors.centerIn: parent
                        width: 88
                        height: 88
                        radius: 44
                        color: "transparent"
                        border.width: 2
                        border.color: card.accent
                        opacity: card.ringOpacity(value)
                        scale: value
                    }
                }
            }
            SoftGlow {
                anchors.centerIn: parent
                anchors.fill: undefined
                width: 80
                height: 80
                visible: card.highlighted
                glowColor: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.35)
                cornerRadius: 40
                blur: 16
                spread: 2
            }
            CallAvatar {
                objectName: "cardAvatar"
                anchors.centerIn: parent
                url: card.avatarUrl
                initial: card.initial
                size: 80
                cornerRadius: 40
                fill: card.fill
                letterSize: 32
            }
            Rectangle {
                objectName: "avatarBorder"
                anchors.centerIn: parent
                width: 80
                height: 80
                radius: 40
                color: "transparent"
                border.width: card.highlighted ? 2.5 : 1.5
                border.color: card.highlighted ? Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.9)
                                               : Qt.rgba(1, 1, 1, 0.15)
            }
        }
        Text {
            objectName: "cardName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: card.name
            color: "white"
            font.pixelSize: 15
            font.bold: true
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: card.muted ? "mic_off" : "mic"
                color: card.muted ? "#EF4444" : "#22C55E"
                size: 14
            }
            Text {
                objectName: "cardStatus"
                anchors.verticalCenter: parent.verticalCenter
                text: card.muted ? "已静音" : "正在通话"
                color: card.muted ? "#EF4444" : Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 12
            }
        }
    }
}
