import QtQuick
import Oskel

// A person's picture when the avatar path is set and it loads, otherwise the letter avatar. As
// on the call screen by default (100 by 100, rounded, on translucent white); the conference
// screens make it a circle of their size and colour.
Item {
    id: avatar
    property string url
    property string initial: "?"
    property int size: 100
    property real cornerRadius: 30
    property color fill: Qt.rgba(1, 1, 1, 0.2)
    property int letterSize: 42

    width: size
    height: size

    Rectangle {
        objectName: "letterAvatar"
        anchors.fill: parent
        radius: avatar.cornerRadius
        visible: picture.status !== RoundedImage.Ready
        color: avatar.fill
        Text {
            objectName: "avatarLetter"
            anchors.centerIn: parent
            text: avatar.initial
            color: "white"
            font.pixelSize: avatar.letterSize
            font.bold: true
        }
    }
    RoundedImage {
        id: picture
        anchors.fill: parent
        radius: avatar.cornerRadius
        source: avatar.url
        visible: status === RoundedImage.Ready
    }
}
