import QtQuick
import QtQuick.Layouts
import Oskel

// One tile of the contacts or groups list: avatar (with the online dot), name, second line,
// unread badge and, for a group, the round voice and video conference buttons. Tap opens, long
// press asks for the context menu. With a draft the second line is "[草稿] " and the draft, the
// tag in red.
Item {
    id: tile
    required property int index
    required property string userId
    required property string username
    required property string initial
    required property string avatarUrl
    required property bool online
    required property string subtitle
    required property int unread
    property bool draft: false
    property string fallbackIcon: ""
    property bool isLast: false
    property bool conferenceButtons: false
    signal open()
    signal menu()
    signal startConference(bool video)

    height: 74

    Rectangle {
        anchors.fill: parent
        color: area.pressed ? Theme.card : "transparent"
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 14
        Avatar {
            size: 50
            url: tile.avatarUrl
            initial: tile.initial
            fallbackIcon: tile.fallbackIcon
            Rectangle {
                objectName: "onlineDot"
                visible: tile.online
                width: 14; height: 14; radius: 7
                color: "#22C55E"
                border.width: 2
                border.color: Theme.scaffold
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: -2
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: tile.username
                color: Theme.onSurface
                font.pixelSize: 16
                font.bold: tile.unread > 0
                elide: Text.ElideRight
            }
            Text {
                objectName: "tileSubtitle"
                Layout.fillWidth: true
                text: tile.draft ? "<font color=\"" + Theme.error + "\">[草稿]</font> "
                                   + tile.subtitle.substring(5).replace(/&/g, "&amp;").replace(/</g, "&lt;")
                                 : tile.subtitle
                textFormat: tile.draft ? Text.StyledText : Text.PlainText
                color: Theme.onSurface
                opacity: 0.55
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        // A round badge for one digit, a pill that grows with more (the count is shown whole).
        Rectangle {
            objectName: "unreadBadge"
            visible: tile.unread > 0
            implicitHeight: 22
            implicitWidth: Math.max(implicitHeight, Math.ceil(badgeText.implicitWidth) + 16)
            Layout.preferredWidth: implicitWidth
            Layout.preferredHeight: implicitHeight
            radius: height / 2
            color: Theme.error
            Text {
                id: badgeText
                objectName: "unreadText"
                anchors.centerIn: parent
                text: tile.unread
                color: "white"
                font.pixelSize: 12
                font.bold: true
            }
        }
        Repeater {
            model: tile.conferenceButtons ? [{ name: "voiceConferenceButton", icon: "mic", video: false },
                                             { name: "videoConferenceButton", icon: "videocam", video: true }] : []
            delegate: Rectangle {
                required property var modelData
                objectName: modelData.name
                Layout.preferredWidth: 38
                Layout.preferredHeight: 38
                radius: 19
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, buttonArea.pressed ? 0.25 : 0.12)
                Icon {
                    anchors.centerIn: parent
                    name: modelData.icon
                    color: Theme.primary
                    size: 20
                }
                MouseArea {
                    id: buttonArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: tile.startConference(modelData.video)
                }
            }
        }
    }
    Rectangle {
        visible: !tile.isLast
        height: 1
        color: Theme.hint
        opacity: 0.2
        anchors.left: parent.left
        anchors.leftMargin: 84
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
    MouseArea {
        id: area
        z: -1 // under the conference buttons
        anchors.fill: parent
        onClicked: tile.open()
        onPressAndHold: tile.menu()
    }
}
