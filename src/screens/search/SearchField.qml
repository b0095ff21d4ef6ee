import QtQuick
import QtQuick.Controls
import Oskel

// A search field over the stored messages (inId: within that conversation, else all of them)
// with its results in a list that opens below it. Choosing a result emits chosen().
AppField {
    id: field
    property string inId: ""
    property var controller: app.createSearchController(inId, field)
    signal chosen(string conversationId, bool isGroup, string messageId)

    placeholderText: inId.length > 0 ? "搜索此会话" : "搜索聊天记录"
    topPadding: 10
    bottomPadding: 10
    onTextChanged: controller.query = text
    Keys.onEscapePressed: field.clear()
    trailing: ToolButton {
        visible: field.text.length > 0
        anchors.fill: parent
        background: Item {}
        contentItem: Icon { name: "close"; color: Theme.hint; size: 18 }
        onClicked: field.clear()
    }

    Popup {
        id: results
        objectName: "searchResults"
        y: field.height + 4
        width: field.width
        height: Math.min(420, Math.max(list.contentHeight, 48) + 8)
        padding: 4
        visible: field.text.trim().length > 0 && field.activeFocus
        closePolicy: Popup.CloseOnEscape
        background: Rectangle { radius: Theme.cardRadius; color: Theme.card; border.color: Theme.hint; border.width: 1 }
        ListView {
            id: list
            objectName: "searchResultList"
            anchors.fill: parent
            clip: true
            model: field.controller.results
            ScrollBar.vertical: ScrollBar {}
            delegate: SearchResultRow {
                width: list.width
                showConversation: field.inId.length === 0
                onClicked: {
                    field.chosen(conversationId, isGroup, messageId)
                    field.clear()
                    field.focus = false
                }
            }
        }
        Text {
            objectName: "searchNoResults"
            anchors.centerIn: parent
            visible: field.controller.noResults
            text: "没有找到相关消息"
            color: Theme.hint
            font.pixelSize: 14
        }
    }
}
