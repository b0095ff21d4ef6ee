import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// "<name> 对话": the stored conversations with one service, newest first; a row opens it, its
// delete button removes it at once; the round add button starts a new one.
Item {
    id: screen
    objectName: "aiConversationListScreen"
    property string serviceId
    property var router
    property var controller: app.ai ? app.ai.createListController(serviceId, screen) : null
    readonly property var service: controller ? controller.service : ({})
    signal closed()

    function close() {
        closed()
        if (router)
            router.popRoute()
    }
    // conversationId: empty for a new conversation.
    function openChat(conversationId) {
        const page = router ? router.pushRoute("/ai/chat", chatScreen,
                                               { serviceId: serviceId, conversationId: conversationId, router: router })
                            : null
        if (page)
            page.closed.connect(function() { if (screen.controller) screen.controller.reload() })
    }

    Component.onCompleted: if (controller) controller.reload()
    Component { id: chatScreen; AIChatDetailScreen {} }
    Connections {
        target: screen.controller
        function onNotice(text) { toast.show(text, 3000, "") }
    }

    Rectangle { anchors.fill: parent; color: Theme.scaffold }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        AIScreenHeader {
            Layout.fillWidth: true
            title: screen.controller ? screen.controller.title : ""
            onBack: screen.close()
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                objectName: "emptyText"
                anchors.centerIn: parent
                visible: screen.controller !== null && screen.controller.empty
                text: "没有历史对话"
                color: Theme.hint
                font.pixelSize: 15
            }
            ListView {
                id: list
                objectName: "conversationList"
                anchors.fill: parent
                clip: true
                topMargin: 8
                bottomMargin: 88
                model: screen.controller ? screen.controller.conversations : null
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: row
                    required property int index
                    required property string conversationId
                    required property string title
                    required property string date
                    objectName: "conversationRow_" + index
                    width: list.width
                    height: 68
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: screen.openChat(row.conversationId)
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 8
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text {
                                objectName: "conversationTitle"
                                Layout.fillWidth: true
                                text: row.title
                                color: Theme.onSurface
                                font.pixelSize: 16
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Text {
                                objectName: "conversationDate"
                                text: row.date
                                color: Theme.onSurface
                                opacity: 0.5
                                font.pixelSize: 12
                            }
                        }
                        ToolButton {
                            objectName: "deleteButton"
                            onClicked: screen.controller.remove(row.conversationId)
                            background: Item {}
                            contentItem: Icon { name: "delete"; color: Theme.hint; size: 22 }
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        x: 20
                        width: parent.width - 40
                        height: 1
                        color: Theme.hint
                        opacity: 0.2
                    }
                }
            }
            RoundButton {
                objectName: "addButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 24
                width: 56
                height: 56
                onClicked: screen.openChat("")
                background: Rectangle { radius: 28; color: screen.service.color || Theme.primary }
                contentItem: Icon { name: "add"; color: "white"; size: 26 }
            }
        }
    }

    Toast { id: toast; parent: Overlay.overlay }
}
