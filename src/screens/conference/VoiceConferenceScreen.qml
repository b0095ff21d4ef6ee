import QtQuick
import QtQuick.Shapes
import Oskel

// A voice conference on the route "/voice-conference": over a dark radial background the
// connection-lost overlay, then the cards of the members (the local member first) between the
// top bar and the bottom controls, and the ended view until the screen closes itself.
Item {
    id: screen
    objectName: "voiceConferenceScreen"
    property var router
    property var controller: app.conferences ? app.conferences.createScreenController(screen, false) : null
    readonly property bool ended: controller ? controller.ended : true
    // The three pulse animations' current values, of 1400, 1800 and 2200 ms.
    readonly property var pulses: [pulse0.value, pulse1.value, pulse2.value]
    signal gone()

    focus: true
    Keys.onEscapePressed: if (router) router.popRoute()
    Keys.onBackPressed: if (router) router.popRoute()
    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: gone()

    ConferenceCloser { target: screen.controller; screen: screen }

    component Pulse: QtObject {
        id: pulse
        property int index
        property real value: 0.85
        property NumberAnimation animation: NumberAnimation {
            target: pulse
            property: "value"
            from: 0.85
            to: 1.4
            duration: 1400 + 400 * pulse.index
            // ease-out
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
            loops: Animation.Infinite
            running: true
        }
    }
    Pulse { id: pulse0; index: 0 }
    Pulse { id: pulse1; index: 1 }
    Pulse { id: pulse2; index: 2 }

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: screen.width / 2
                centerY: screen.height * 0.4
                centerRadius: Math.max(screen.width, screen.height) * 0.75
                focalX: centerX
                focalY: centerY
                GradientStop { position: 0; color: "#27274A" }
                GradientStop { position: 1; color: "#0B0B16" }
            }
            PathLine { x: screen.width; y: 0 }
            PathLine { x: screen.width; y: screen.height }
            PathLine { x: 0; y: screen.height }
            PathLine { x: 0; y: 0 }
        }
    }

    ConnectionLostOverlay {
        anchors.fill: parent
        visible: !screen.ended && screen.controller && screen.controller.connectionLost
        onRejoin: screen.controller.rejoin()
        onLeave: screen.controller.leave()
    }

    // The members' cards between 80 from the top and 140 from the bottom.
    Flickable {
        id: area
        objectName: "cardArea"
        readonly property string kind: screen.controller ? screen.controller.gridKind : "single"
        readonly property int columns: screen.controller ? screen.controller.gridColumns : 1
        readonly property real cardWidth: kind === "single" ? 160
                                        : kind === "pair" ? 140
                                        : (width - 48 - 12 * (columns - 1)) / columns
        readonly property real cardHeight: kind === "single" ? 200 : cardWidth / 0.75
        readonly property int rows: Math.ceil(cards.count / columns)
        anchors.fill: parent
        anchors.topMargin: 80
        anchors.bottomMargin: 140
        visible: !screen.ended
        clip: true
        contentWidth: width
        contentHeight: kind === "grid" ? Math.max(height, 24 + rows * cardHeight + (rows - 1) * 12) : height
        interactive: contentHeight > height

        // Where card i sits: centred alone, two spaced evenly in a row, or in the grid.
        function cardX(i) {
            if (kind === "single")
                return (width - cardWidth) / 2
            if (kind === "pair") {
                const gap = (width - 2 * cardWidth) / 3
                return gap + i * (cardWidth + gap)
            }
            return 24 + (i % columns) * (cardWidth + 12)
        }
        function cardY(i) {
            if (kind !== "grid")
                return (height - cardHeight) / 2
            return 12 + Math.floor(i / columns) * (cardHeight + 12)
        }

        Repeater {
            id: cards
            model: screen.controller ? screen.controller.members : null
            VoiceCard {
                required property var model
                required property int index
                x: area.cardX(index)
                y: area.cardY(index)
                width: area.cardWidth
                height: area.cardHeight
                name: model.name
                initial: model.initial
                avatarUrl: model.avatarUrl
                speaking: model.speaking
                muted: model.muted
                fill: model.fillColor
                accent: model.accentColor
                pulses: screen.pulses
            }
        }
    }

    ConferenceTopBar {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        visible: !screen.ended
        icon: "mic"
        title: screen.controller ? screen.controller.title : ""
        duration: screen.controller ? screen.controller.durationText : ""
        memberCount: screen.controller ? screen.controller.memberCount : 1
    }

    Item {
        objectName: "conferenceControls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 140
        visible: !screen.ended
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
            }
        }
        Row {
            anchors.centerIn: parent
            spacing: 36
            CallControlButton {
                objectName: "muteButton"
                restOpacity: 0.1
                activeOpacity: 0.22
                activeColor: "#EF4444"
                tinted: true
                animationMs: 200
                icon: screen.controller && screen.controller.muted ? "mic_off" : "mic"
                label: screen.controller ? screen.controller.muteLabel : ""
                active: screen.controller ? screen.controller.muted : false
                onTriggered: screen.controller.toggleMute()
            }
            CallControlButton {
                objectName: "speakerButton"
                restOpacity: 0.1
                activeOpacity: 0.22
                tinted: true
                animationMs: 200
                icon: "volume_up"
                label: "扬声器"
                onTriggered: notice.show("扬声器模式已开启", 1000)
            }
            HangUpButton {
                glowing: true
                onTriggered: screen.controller.leave()
            }
        }
    }

    ConferenceEndedView {
        anchors.centerIn: parent
        visible: screen.ended
        icon: "call_end"
        circled: true
        text: "语音会议已结束"
        duration: screen.controller ? screen.controller.durationText : ""
    }

    Toast { id: notice }
}
