import QtQuick

// One of the product's icons in a colour (see IconProvider).
Image {
    id: icon
    property string name
    property color color: Theme.onSurface
    property bool filled: false
    property int size: 24

    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    fillMode: Image.PreserveAspectFit
    source: name.length > 0
            ? "image://icon/" + name + (filled ? "-filled" : "") + "/" + icon.color.toString().substring(1)
            : ""
}
