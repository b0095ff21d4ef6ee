import QtQuick
import QtQuick.Layouts
import Oskel

// One bubble row: own messages on the right, others on the left; a sender label over the first
// message of a run in groups; the body by kind; the time and, for own messages, the tick.
Item {
    id: row
    required property int index
    required property string messageId
    required property string content
    required property string kind
    required property bool isMine
    required property string time
    required property bool read
    required property bool startsRun
    required property string senderLabel
    required property string fileName
    required property string fileSizeText
    required property string imageUrl
    required property bool encrypted
    required property string durationText
    required property bool canCopy
    property var controller
    signal actions(string messageId, bool canCopy)
    signal fileTapped(string messageId)

    readonly property real maxBubbleWidth: Math.max(120, width - 60)
    // The body's natural width, independent of the width the bubble gives it: for a text its
    // longest line, laid out without wrapping (a wrapping Text's implicitWidth runs its lines
    // together).
    readonly property real bodyWidth: kind === "text" ? Math.ceil(textMeasure.contentWidth)
                                    : (body.item ? body.item.implicitWidth : 12)
    Text {
        id: textMeasure
        visible: false
        text: row.kind === "text" ? row.content : ""
        font.pixelSize: 15
        textFormat: Text.PlainText
    }
    height: column.implicitHeight + (startsRun ? 12 : 3)

    MouseArea {
        anchors.fill: parent
        onPressAndHold: row.actions(row.messageId, row.canCopy)
    }

    Column {
        id: column
        y: row.startsRun ? 12 : 3
        spacing: 4
        anchors.left: row.isMine ? undefined : parent.left
        anchors.right: row.isMine ? parent.right : undefined

        Text {
            objectName: "senderLabel"
            visible: row.senderLabel.length > 0
            text: row.senderLabel
            color: Theme.onSurface
            opacity: 0.55
            font.pixelSize: 11
            leftPadding: 6
        }

        Rectangle {
            id: bubble
            objectName: "bubble"
            anchors.right: row.isMine ? parent.right : undefined
            radius: 20
            color: row.isMine ? Theme.bubbleMine : Theme.bubbleOther
            width: Math.min(row.bodyWidth + 28, row.maxBubbleWidth)
            height: body.item ? body.item.implicitHeight + 20 : 40
            Loader {
                id: body
                x: 14
                y: 10
                width: bubble.width - 28
                sourceComponent: row.kind === "voice" ? voiceBody
                               : row.kind === "image" ? imageBody
                               : row.kind === "file" ? fileBody : textBody
            }
        }

        Row {
            anchors.right: row.isMine ? parent.right : undefined
            spacing: 4
            leftPadding: 6
            rightPadding: 6
            Text { text: row.time; color: Theme.onSurface; opacity: 0.45; font.pixelSize: 11 }
            Icon {
                objectName: "tick"
                visible: row.isMine
                name: row.read ? "done_all" : "check"
                color: row.read ? "#22C55E" : "grey"
                size: 14
            }
        }
    }

    readonly property color textColor: row.isMine ? "#1A1A2E" : Theme.bubbleOtherText

    Component {
        id: textBody
        Text {
            objectName: "bubbleText"
            text: row.content
            color: row.textColor
            font.pixelSize: 15
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
    Component {
        id: voiceBody
        Row {
            id: voiceRow
            objectName: "voiceBody"
            spacing: 8
            readonly property bool playing: row.controller && row.controller.voice && row.controller.voice.playingId === row.messageId
            TapHandler { onTapped: if (row.controller && row.controller.voice) row.controller.voice.playVoice(row.messageId) }
            Icon { objectName: "voiceIcon"; name: voiceRow.playing ? "stop" : "play"; color: row.textColor; size: 20; anchors.verticalCenter: parent.verticalCenter }
            Text { text: row.durationText; color: row.textColor; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
            Row {
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Repeater {
                    model: 12
                    delegate: Rectangle {
                        required property int index
                        width: 2
                        height: 4 * (index % 4) + 4
                        radius: 1
                        color: row.textColor
                        opacity: voiceRow.playing ? 1 : 0.5
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
    Component {
        id: fileBody
        Row {
            spacing: 10
            TapHandler { onTapped: row.fileTapped(row.messageId) }
            Icon { name: "file"; color: row.textColor; size: 32; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    width: Math.min(implicitWidth, 180)
                    text: row.fileName
                    color: row.textColor
                    font.pixelSize: 14
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Text {
                    visible: row.fileSizeText.length > 0
                    text: row.fileSizeText
                    color: row.textColor
                    opacity: 0.6
                    font.pixelSize: 12
                }
            }
            Icon { name: "download"; color: row.textColor; size: 22; anchors.verticalCenter: parent.verticalCenter }
        }
    }
    Component {
        id: imageBody
        Item {
            id: picture
            property var loader: row.encrypted ? row.controller.createImageLoader(row.messageId, picture) : null
            readonly property bool failed: row.encrypted ? (loader && loader.failed) : image.status === RoundedImage.Error
            readonly property bool loading: row.encrypted ? (loader && loader.loading) : image.status === RoundedImage.Loading
            implicitWidth: 200
            implicitHeight: failed ? 80 : 150
            RoundedImage {
                id: image
                anchors.fill: parent
                radius: 12
                source: row.encrypted ? "" : row.imageUrl
                visible: !picture.failed
                Binding on image {
                    when: picture.loader !== null
                    value: picture.loader ? picture.loader.image : image.image
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "#D1D5DB"
                visible: picture.loading || picture.failed
                ProgressRing {
                    anchors.centerIn: parent
                    visible: picture.loading
                    value: row.encrypted ? (picture.loader ? picture.loader.progress || -1 : -1) : image.progress
                }
                Icon { anchors.centerIn: parent; visible: picture.failed; name: "broken_image"; color: "#6B7280"; size: 36 }
            }
            MouseArea {
                objectName: "pictureTap"
                anchors.fill: parent
                onClicked: row.controller.attachments.openPreview(row.messageId)
                onPressAndHold: row.actions(row.messageId, row.canCopy)
            }
        }
    }
}
