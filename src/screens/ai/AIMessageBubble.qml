import QtQuick
import QtQuick.Controls
import Oskel

// One message of an AI conversation: the user's on the right in the service's colour with white
// text, a reply on the left on a faint grey (faint white under the dark theme), drawn from its
// Markdown. The text can be selected; copying a reply whole copies its stored text.
Item {
    id: bubble
    required property int index
    required property bool isUser
    required property string content
    required property string richText
    property var controller
    property color serviceColor

    readonly property real maxTextWidth: Math.max(80, width * 0.78 - 28)
    implicitHeight: box.height + 10

    Rectangle {
        id: box
        objectName: bubble.isUser ? "userBubble" : "replyBubble"
        anchors.right: bubble.isUser ? parent.right : undefined
        anchors.left: bubble.isUser ? undefined : parent.left
        y: 5
        width: textView.width + 28
        height: textView.height + 20
        radius: 16
        color: bubble.isUser ? bubble.serviceColor : (Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05))

        TextEdit {
            id: textView
            objectName: "messageText"
            x: 14
            y: 10
            width: Math.min(Math.ceil(implicitWidth), bubble.maxTextWidth)
            textFormat: bubble.isUser ? TextEdit.PlainText : TextEdit.RichText
            text: bubble.isUser ? bubble.content : bubble.richText
            color: bubble.isUser || Theme.dark ? "white" : "#1F2937"
            font.pixelSize: 15
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectionColor: bubble.isUser ? Qt.rgba(1, 1, 1, 0.35) : Theme.primary
            onLinkActivated: function(link) { bubble.controller.openLink(link) }
            // Nothing or everything selected: the stored text (the reply's Markdown).
            Keys.onPressed: function(event) {
                const whole = selectedText.length === 0 || (selectionStart === 0 && selectionEnd === length)
                if (event.matches(StandardKey.Copy) && whole) {
                    bubble.controller.copyMessage(bubble.index)
                    event.accepted = true
                }
            }
            HoverHandler { cursorShape: textView.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor }
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: copyMenu.popup()
            onPressAndHold: copyMenu.popup()
        }
    }

    AppMenu {
        id: copyMenu
        AppMenuItem {
            objectName: "copyEntry"
            text: "复制"
            iconName: "copy"
            onTriggered: bubble.controller.copyMessage(bubble.index)
        }
    }
}
