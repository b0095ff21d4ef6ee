import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// Shown over the input bar while a voice message is recorded: a red dot, the seconds so
// far, and "发送", which ends the recording and sends it.
Rectangle {
    id: bar
    objectName: "recordingBar"
    property var voice

    color: Theme.surface
    Rectangle { width: parent.width; height: 1; color: Theme.hint; opacity: 0.3 }
    // Nothing of the input bar underneath takes a click meanwhile.
    MouseArea { anchors.fill: parent }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 12
        spacing: 10
        Rectangle {
            objectName: "recordingDot"
            width: 12; height: 12; radius: 6
            color: "#EF4444"
            SequentialAnimation on opacity {
                loops: Animation.Infinite
                NumberAnimation { to: 0.3; duration: 600 }
                NumberAnimation { to: 1; duration: 600 }
            }
        }
        Text {
            objectName: "recordingSeconds"
            Layout.fillWidth: true
            text: "录制中 " + (bar.voice ? bar.voice.seconds : 0) + "s"
            color: Theme.onSurface
            font.pixelSize: 15
        }
        Button {
            objectName: "recordingSendButton"
            text: "发送"
            onClicked: if (bar.voice) bar.voice.stopRecording()
            background: Rectangle { radius: 18; color: "#EF4444"; implicitWidth: 72; implicitHeight: 40 }
            contentItem: Text {
                text: parent.text
                color: "white"
                font.pixelSize: 15
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
