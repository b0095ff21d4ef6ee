import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// One conversation with an AI service: the bubbles, a thin endless bar while a reply is awaited,
// and the input bar (Enter inserts a line break, Ctrl+Enter or the button sends). Without a key
// the key dialog comes instead of a request; a failure shows the failure dialog.
Item {
    id: screen
    objectName: "aiChatDetailScreen"
    property string serviceId
    property string conversationId
    property var router
    property var controller: app.ai ? app.ai.createChatController(serviceId, conversationId, screen) : null
    readonly property var service: controller ? controller.service : ({})
    signal closed()

    function close() {
        closed()
        if (router)
            router.popRoute()
    }
    function send() {
        if (screen.controller)
            screen.controller.send(input.text)
    }
    function scrollToBottom() { scrollDelay.restart() }

    Component.onCompleted: if (controller) controller.open()
    Connections {
        target: screen.controller
        function onSendStarted() { input.clear() }
        function onScrollRequested() { screen.scrollToBottom() }
        function onKeyNeeded() { keyDialog.openFor(screen.serviceId) }
        function onFailed(text, keyRefused) { failureDialog.show(text, keyRefused) }
        function onNotice(text) { toast.show(text, 3000, "") }
    }

    // After 100 ms, when the list is on screen: to its end over 300 ms, easing out.
    Timer {
        id: scrollDelay
        interval: 100
        onTriggered: {
            if (!list.visible)
                return
            scrollAnimation.to = Math.max(list.originY, list.originY + list.contentHeight - list.height)
            scrollAnimation.restart()
        }
    }
    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "contentY"
        duration: 300
        easing.type: Easing.OutCubic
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
        ListView {
            id: list
            objectName: "messageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            leftMargin: 16
            rightMargin: 16
            topMargin: 10
            bottomMargin: 10
            clip: true
            model: screen.controller ? screen.controller.messages : null
            ScrollBar.vertical: ScrollBar {}
            delegate: AIMessageBubble {
                width: list.width - list.leftMargin - list.rightMargin
                controller: screen.controller
                serviceColor: screen.service.color || Theme.primary
            }
        }
        ProgressBar {
            id: progress
            objectName: "loadingBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            visible: screen.controller !== null && screen.controller.loading
            indeterminate: true
            background: Item { implicitHeight: 2 }
            contentItem: Item {
                implicitHeight: 2
                clip: true
                Rectangle {
                    id: runner
                    width: parent.width / 3
                    height: parent.height
                    color: screen.service.color || Theme.primary
                    XAnimator on x {
                        running: progress.visible
                        from: -runner.width
                        to: progress.width
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
            }
        }
        // The input bar.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: inputRow.implicitHeight + 24
            color: Theme.surface
            Rectangle { width: parent.width; height: 1; color: Theme.hint; opacity: 0.3 }
            RowLayout {
                id: inputRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                Rectangle {
                    objectName: "inputBox"
                    Layout.fillWidth: true
                    implicitHeight: Math.min(input.implicitHeight, input.maximumHeight)
                    radius: Theme.inputRadius
                    color: Theme.inputFill
                    Flickable {
                        anchors.fill: parent
                        contentHeight: input.implicitHeight
                        clip: true
                        flickableDirection: Flickable.VerticalFlick
                        TextArea.flickable: TextArea {
                            id: input
                            objectName: "messageInput"
                            // One line in view, growing to four; a longer text scrolls.
                            readonly property real lineHeight: lineCount > 0 ? contentHeight / lineCount : font.pixelSize
                            readonly property real maximumHeight: Math.ceil(lineHeight * 4) + topPadding + bottomPadding
                            placeholderText: "输入消息..."
                            placeholderTextColor: Theme.hint
                            color: Theme.onSurface
                            font.pixelSize: 15
                            wrapMode: TextEdit.Wrap
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 12
                            bottomPadding: 12
                            background: Item {}
                            // Enter alone inserts a line break; an input method's composition never sends.
                            Keys.onPressed: function(event) {
                                if (screen.controller && screen.controller.sendsOnKey(event.key, event.modifiers,
                                                                                     input.preeditText.length > 0)) {
                                    screen.send()
                                    event.accepted = true
                                }
                            }
                        }
                    }
                }
                RoundButton {
                    objectName: "sendButton"
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    onClicked: screen.send()
                    background: Rectangle { radius: 22; color: screen.service.color || Theme.primary }
                    contentItem: Icon { name: "send"; color: "white"; size: 20 }
                }
            }
        }
    }

    AIKeyDialog {
        id: keyDialog
        onNotice: function(text) { toast.show(text, 3000, "") }
    }
    AIFailureDialog {
        id: failureDialog
        service: screen.service
        onReplaceKey: keyDialog.openFor(screen.serviceId)
    }
    Toast { id: toast; parent: Overlay.overlay }
}
