import QtQuick
import Oskel

// The input bar's microphone: a long press records a voice message, letting go sends it.
Item {
    id: mic
    objectName: "micButton"
    property var voice
    implicitWidth: 44
    implicitHeight: 44
    Rectangle {
        anchors.fill: parent
        radius: 22
        color: press.pressed ? Theme.buttonFill : Theme.inputFill
        Icon {
            anchors.centerIn: parent
            name: "mic"
            color: press.pressed ? Theme.buttonText : Theme.onSurface
            size: 22
        }
    }
    MouseArea {
        id: press
        anchors.fill: parent
        property bool held: false
        onPressAndHold: {
            held = true
            if (mic.voice)
                mic.voice.startRecording()
        }
        onReleased: if (held && mic.voice) { held = false; mic.voice.stopRecording() }
        onCanceled: if (held && mic.voice) { held = false; mic.voice.stopRecording() }
    }
}
