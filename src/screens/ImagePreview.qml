import QtQuick
import QtQuick.Controls
import Oskel

// A picture over the whole window on black: fitted to the window, zoomed with the wheel or a
// pinch, panned by dragging; a white progress ring while it loads (with the fraction when the
// size is known), a large broken-picture icon when it cannot be shown, a round close button
// at the top left. The picture comes from an address (source) or is held in memory (image).
Popup {
    id: preview
    objectName: "imagePreview"
    property url source
    readonly property real minimumZoom: 1
    readonly property real maximumZoom: 8
    readonly property alias status: picture.status
    readonly property alias zoom: frame.zoom

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: "black" }

    // Opens on the address, or on the picture held in memory when one is given.
    function show(url, held) {
        frame.zoom = 1
        source = url
        if (held)
            picture.image = held
        open()
    }
    onClosed: source = ""

    contentItem: Flickable {
        id: flick
        objectName: "previewFlick"
        clip: true
        contentWidth: Math.max(width, picture.width * frame.zoom)
        contentHeight: Math.max(height, picture.height * frame.zoom)
        boundsBehavior: Flickable.StopAtBounds

        Item {
            id: frame
            property real zoom: 1
            width: flick.contentWidth
            height: flick.contentHeight
            // The fitted size: the picture's aspect inside the window.
            readonly property real fit: picture.imageSize.width > 0
                ? Math.min(flick.width / picture.imageSize.width, flick.height / picture.imageSize.height) : 1
            RoundedImage {
                id: picture
                objectName: "previewPicture"
                radius: 0
                width: imageSize.width > 0 ? imageSize.width * frame.fit : 0
                height: imageSize.height > 0 ? imageSize.height * frame.fit : 0
                scale: frame.zoom
                transformOrigin: Item.Center
                anchors.centerIn: parent
                source: preview.source
            }
            function zoomBy(factor) {
                zoom = Math.max(preview.minimumZoom, Math.min(preview.maximumZoom, zoom * factor))
            }
        }
        PinchArea {
            anchors.fill: parent
            property real startZoom: 1
            onPinchStarted: startZoom = frame.zoom
            onPinchUpdated: function(pinch) { frame.zoom = Math.max(preview.minimumZoom, Math.min(preview.maximumZoom, startZoom * pinch.scale)) }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                onWheel: function(wheel) { frame.zoomBy(wheel.angleDelta.y > 0 ? 1.2 : 1 / 1.2) }
            }
        }
    }

    ProgressRing {
        objectName: "previewProgress"
        anchors.centerIn: parent
        width: 56; height: 56
        color: "white"
        visible: picture.status === RoundedImage.Loading
        value: picture.progress
    }
    Icon {
        objectName: "previewBroken"
        anchors.centerIn: parent
        name: "broken_image"
        color: "#9CA3AF"
        size: 96
        visible: picture.status === RoundedImage.Error
                 || (picture.status === RoundedImage.Null && preview.source.toString() === "")
    }
    RoundButton {
        objectName: "previewClose"
        x: 16
        y: 16
        width: 44; height: 44
        onClicked: preview.close()
        // Dark and see-through: the white cross shows over bright pictures as well as on black.
        background: Rectangle { radius: 22; color: Qt.rgba(0, 0, 0, 0.45); border.color: Qt.rgba(1, 1, 1, 0.35); border.width: 1 }
        contentItem: Icon { name: "close"; color: "white"; size: 22 }
    }
}
