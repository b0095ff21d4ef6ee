import QtQuick
import Oskel

// The other party on the call screen: the picture (100 by 100, rounded) when the avatar path is
// set and it loads, otherwise the letter avatar on translucent white.
Item {
    id: avatar
    property string url
    property string initial: "?"

    width: 100
    height: 100

    Rectangle {
        objectName: "letterAvatar"
        anchors.fill: parent
        radius: 30
        visible: picture.status !== RoundedImage.Ready
        color: Qt.rgba(1, 1, 1, 0.2)
        Text {
            objectName: "avatarLetter"
            anchors.centerIn: parent
            text: avatar.initial
            color: "white"
            font.pixelSize: 42
            font.bold: true
        }
    }
    RoundedImage {
        id: picture
        anchors.fill: parent
        radius: 30
        source: avatar.url
        visible: status === RoundedImage.Ready
    }
}
