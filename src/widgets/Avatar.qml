import QtQuick
import Oskel

// A rounded avatar: the picture at url when it loads, otherwise the fallback (a letter, or an
// icon when fallbackIcon is set).
Item {
    id: avatar
    property string url
    property string initial: "?"
    property string fallbackIcon: ""
    property int size: 50
    property real radius: size * 0.3
    readonly property bool showsPicture: picture.status === RoundedImage.Ready

    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: avatar.radius
        visible: !avatar.showsPicture
        gradient: Gradient {
            GradientStop { position: 0; color: "#818CF8" }
            GradientStop { position: 1; color: "#533483" }
        }
        Text {
            anchors.centerIn: parent
            visible: avatar.fallbackIcon.length === 0
            text: avatar.initial
            color: "white"
            font.pixelSize: avatar.size * 0.42
            font.weight: Font.DemiBold
        }
        Icon {
            anchors.centerIn: parent
            visible: avatar.fallbackIcon.length > 0
            name: avatar.fallbackIcon
            color: "white"
            size: avatar.size * 0.55
        }
    }
    RoundedImage {
        id: picture
        anchors.fill: parent
        radius: avatar.radius
        source: avatar.url
        visible: avatar.showsPicture
    }
}
