import QtQuick

// A soft glow behind the parent's shape: the colour fading out over blur units past a solid
// spread (without a graphical effects module: layered translucent copies of the shape, each a
// little larger).
Item {
    id: glow
    property color glowColor: "white"
    property real cornerRadius: 0
    property real blur: 16
    property real spread: 2
    readonly property int steps: 8

    anchors.fill: parent
    Repeater {
        model: glow.steps
        Rectangle {
            required property int index
            readonly property real grow: glow.spread + glow.blur * (index + 1) / glow.steps
            anchors.centerIn: parent
            width: glow.width + 2 * grow
            height: glow.height + 2 * grow
            radius: glow.cornerRadius + grow
            color: glow.glowColor
            opacity: 0.2
        }
    }
}
