import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// "AI 助手": one card per AI service with its number of stored conversations; a card opens the
// service's conversations, its menu (right click or long press) replaces the service's key.
Item {
    id: screen
    objectName: "aiModelSelectScreen"
    property var router
    property var controller: app.ai ? app.ai.createSelectController(screen) : null
    signal closed()

    function close() {
        closed()
        if (router)
            router.popRoute()
    }
    function openService(serviceId) {
        const page = router ? router.pushRoute("/ai/conversations", listScreen, { serviceId: serviceId, router: router }) : null
        if (page)
            page.closed.connect(function() { if (screen.controller) screen.controller.reload() })
    }

    Component.onCompleted: if (controller) controller.reload()
    Component { id: listScreen; AIConversationListScreen {} }

    Rectangle { anchors.fill: parent; color: Theme.scaffold }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        AIScreenHeader {
            Layout.fillWidth: true
            title: "AI 助手"
            onBack: screen.close()
        }
        ListView {
            id: cards
            objectName: "serviceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            topMargin: 12
            bottomMargin: 12
            spacing: 10
            model: screen.controller ? screen.controller.services : null
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: card
                required property string serviceId
                required property string name
                required property string emoji
                required property string color
                required property string modelText
                required property int count
                objectName: "serviceCard_" + serviceId
                width: cards.width
                height: 76
                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    radius: Theme.cardRadius
                    color: Theme.card
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 12
                        spacing: 14
                        Text { text: card.emoji; font.pixelSize: 32 }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Text {
                                objectName: "serviceName"
                                Layout.fillWidth: true
                                text: card.name
                                color: Theme.onSurface
                                font.pixelSize: 16
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                text: card.modelText
                                color: Theme.onSurface
                                opacity: 0.55
                                font.pixelSize: 13
                                elide: Text.ElideRight
                            }
                        }
                        Rectangle {
                            objectName: "countBadge"
                            visible: card.count > 0
                            Layout.preferredWidth: Math.max(24, badgeText.implicitWidth + 12)
                            Layout.preferredHeight: 24
                            radius: 12
                            color: card.color
                            Text {
                                id: badgeText
                                objectName: "countText"
                                anchors.centerIn: parent
                                text: card.count
                                color: "white"
                                font.pixelSize: 12
                                font.bold: true
                            }
                        }
                        Icon { name: "chevron_right"; color: Theme.hint; size: 20 }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    cursorShape: Qt.PointingHandCursor
                    onClicked: function(mouse) {
                        if (mouse.button === Qt.RightButton)
                            cardMenu.showFor(card.serviceId)
                        else
                            screen.openService(card.serviceId)
                    }
                    onPressAndHold: cardMenu.showFor(card.serviceId)
                }
            }
        }
    }

    AppMenu {
        id: cardMenu
        objectName: "cardMenu"
        property string serviceId
        // At the pointer.
        function showFor(id) {
            serviceId = id
            popup()
        }
        AppMenuItem {
            objectName: "replaceKeyEntry"
            text: "更换 API Key"
            iconName: "key"
            onTriggered: keyDialog.openFor(cardMenu.serviceId)
        }
    }
    AIKeyDialog {
        id: keyDialog
        onNotice: function(text) { toast.show(text, 3000, "") }
    }
    Toast { id: toast; parent: Overlay.overlay }
}
