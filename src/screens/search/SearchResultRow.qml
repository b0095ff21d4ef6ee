import QtQuick
import QtQuick.Layouts
import Oskel

// One search result: the conversation (when searching everywhere), sender and time, and the
// text with the match highlighted.
Rectangle {
    id: row
    required property string messageId
    required property string conversationId
    required property bool isGroup
    required property string conversationName
    required property string senderName
    required property string timeText
    required property string snippet
    property bool showConversation: true
    signal clicked()

    height: column.implicitHeight + 16
    radius: 8
    color: area.containsMouse ? Theme.inputFill : "transparent"

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: row.showConversation ? (row.isGroup ? row.conversationName + " · " + row.senderName
                                                          : row.conversationName)
                                           : row.senderName
                color: Theme.onSurface
                font.pixelSize: 14
                font.bold: true
                elide: Text.ElideRight
            }
            Text { text: row.timeText; color: Theme.hint; font.pixelSize: 12 }
        }
        Text {
            objectName: "searchSnippet"
            Layout.fillWidth: true
            text: (row.showConversation && !row.isGroup && row.senderName === "我" ? "我: " : "") + row.snippet
            textFormat: Text.StyledText
            color: Theme.onSurface
            opacity: 0.85
            font.pixelSize: 13
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}
