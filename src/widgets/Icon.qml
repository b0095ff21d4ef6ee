import QtQuick

// One of the product's icons in a colour (see IconProvider), drawn at size by size. Its implicit
// size is that size (an Image's own would be its doubled, sharper source's, and controls lay
// their content out at the implicit size).
Item {
    id: icon
    property string name
    property color color: Theme.onSurface
    property bool filled: false
    property int size: 24
    readonly property alias source: image.source

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Image {
        id: image
        anchors.fill: parent
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
        fillMode: Image.PreserveAspectFit
        source: icon.name.length > 0
                ? "image://icon/" + icon.name + (icon.filled ? "-filled" : "") + "/" + icon.color.toString().substring(1)
                : ""
    }
}
