import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// One conversation: header with presence or typing, the bubbles, the typing indicator and the
// input bar. Scrolling to the top loads older messages.
Item {
    id: screen
    objectName: "chatScreen"
    property string chatId
    property bool isGroup: false
    property var router
    property var controller: app.createChatController(chatId, isGroup, screen)
    property var safety: isGroup ? null : app.createSafetyNumberController(chatId, screen)
    signal closed()

    function close() {
        closed()
        if (router)
            router.popRoute()
    }
    function send() {
        if (controller.send(input.text)) {
            input.clear()
            scrollToBottom()
        }
    }
    function scrollToBottom() { scrollDelay.restart() }
    // A search result: the conversation at that message (after the first positioning).
    function showMessage(messageId) { Qt.callLater(function() { if (screen.controller) screen.controller.showMessage(messageId) }) }
    // Scroll-back: whenever the view is at the top, the older page is asked for. Checked when the
    // top is reached and again after each load, since a page inserted at the top may keep the
    // view there (atYBeginning does not change then). Deferred, so that a load that starts while
    // the view lays out (the header grows while loading) does not feed back into that layout.
    function loadOlderAtTop() { Qt.callLater(screen.checkTop) }
    function checkTop() {
        if (screen.controller && list.visible && list.atYBeginning && list.count > 0
                && !scrollAnimation.running && !screen.controller.loadingOlder)
            screen.controller.loadOlder()
    }

    Component.onCompleted: Qt.callLater(function() {
        if (screen.controller) {
            screen.controller.opened()
            list.positionViewAtEnd()
        }
    })

    Connections {
        target: screen.controller
        function onNotice(text, durationMs) { toast.show(text, durationMs, "") }
        function onLoadingOlderChanged() { screen.loadOlderAtTop() }
        function onMessageShown(row) { scrollDelay.stop(); scrollAnimation.stop(); list.positionViewAtIndex(row, ListView.Center) }
    }
    Connections {
        target: screen.controller ? screen.controller.files : null
        function onNotice(text, durationMs, actionText, actionPath) {
            toast.show(text, durationMs, "", actionText, function() { screen.controller.files.openSaved(actionPath) })
        }
    }
    Connections {
        target: screen.controller ? screen.controller.attachments : null
        function onSent() { screen.scrollToBottom() }
        function onPreviewReady(source, image) { imagePreview.show(source, image) }
    }
    Connections {
        target: screen.controller ? screen.controller.messages : null
        function onRowsInserted(parent, first, last) {
            // New messages at the end bring the view down; older ones loaded above keep it.
            if (last === screen.controller.messages.count - 1)
                screen.scrollToBottom()
            else if (first === 0)
                screen.loadOlderAtTop()
        }
        function onModelReset() { screen.scrollToBottom() }

    }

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
        onStopped: screen.loadOlderAtTop()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.scaffold
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 10
            ToolButton {
                objectName: "backButton"
                onClicked: screen.close()
                background: Item {}
                contentItem: Icon { name: "back"; color: Theme.titleContent }
            }
            Avatar {
                size: 40
                radius: 12
                url: screen.controller ? screen.controller.avatarUrl : ""
                initial: screen.controller ? screen.controller.initial : "?"
                fallbackIcon: screen.isGroup ? "group" : ""
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "chatTitle"
                    Layout.fillWidth: true
                    text: screen.controller ? screen.controller.chatName : ""
                    color: Theme.titleContent
                    font.pixelSize: 18
                    font.bold: true
                    elide: Text.ElideRight
                }
                Row {
                    Layout.fillWidth: true
                    spacing: 6
                    Rectangle {
                        visible: screen.controller && screen.controller.onlineDot
                        width: 8; height: 8; radius: 4
                        color: "#22C55E"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "statusLine"
                        width: parent.width - 14
                        text: screen.controller ? screen.controller.statusText : ""
                        color: screen.controller && screen.controller.statusTyping ? "#22C55E" : Theme.onSurface
                        opacity: screen.controller && screen.controller.statusTyping ? 1 : 0.6
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
            SearchField {
                objectName: "chatSearch"
                inId: screen.chatId
                Layout.preferredWidth: 220
                onChosen: function(conversationId, isGroup, messageId) { screen.showMessage(messageId) }
            }
            ToolButton {
                objectName: "safetyButton"
                visible: screen.safety !== null
                onClicked: safetyView.open()
                background: Item {}
                contentItem: Icon { name: "shield"; color: Theme.titleContent }
            }
            CallButtons {
                visible: !screen.isGroup
                peerId: screen.chatId
                peerName: screen.controller ? screen.controller.chatName : ""
                router: screen.router
                onRefused: function(text) { toast.show(text, 4000, "") }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.hint; opacity: 0.3 }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                objectName: "emptyConversation"
                anchors.centerIn: parent
                spacing: 12
                visible: !screen.controller || screen.controller.empty
                Icon { name: "lock"; color: Theme.hint; size: 56; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "发送第一条消息"; color: Theme.hint; font.pixelSize: 15; anchors.horizontalCenter: parent.horizontalCenter }
            }

            ListView {
                id: list
                objectName: "messageList"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                visible: screen.controller && !screen.controller.empty
                clip: true
                model: screen.controller ? screen.controller.messages : null
                ScrollBar.vertical: ScrollBar {}
                header: Item {
                    width: list.width
                    height: screen.controller && screen.controller.loadingOlder ? 40 : 12
                    BusyIndicator {
                        anchors.centerIn: parent
                        running: visible
                        visible: screen.controller && screen.controller.loadingOlder
                        width: 28; height: 28
                    }
                }
                footer: Column {
                    width: list.width
                    SafetyChangeNotice {
                        width: parent.width
                        controller: screen.safety
                        onOpenRequested: safetyView.open()
                    }
                    Item {
                        width: parent.width
                        height: typingBubble.visible ? typingBubble.height + 24 : 12
                        TypingIndicator {
                            id: typingBubble
                            objectName: "typingIndicator"
                            visible: screen.controller && screen.controller.typing
                            y: 12
                        }
                    }
                }
                delegate: MessageBubble {
                    width: list.width
                    controller: screen.controller
                    onActions: function(messageId, canCopy) {
                        if (kind === "image")
                            imageSheet.showFor(messageId)
                        else
                            messageSheet.showFor(messageId, canCopy)
                    }
                    onFileTapped: function(messageId) { fileSheet.showFor(messageId, fileName, fileSizeText) }
                }
                onAtYBeginningChanged: if (atYBeginning) screen.loadOlderAtTop()
            }
            DropArea {
                objectName: "conversationDrop"
                anchors.fill: parent
                onDropped: function(drop) {
                    if (drop.hasUrls && screen.controller.attachments.drop(drop.urls) > 0)
                        drop.accept()
                }
            }
        }

        UploadProgressRow {
            objectName: "uploadProgressRow"
            Layout.fillWidth: true
            uploads: screen.controller ? screen.controller.attachments.uploads : null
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
                AttachmentMenu { attachments: screen.controller ? screen.controller.attachments : null }
                Rectangle {
                    objectName: "inputBox"
                    Layout.fillWidth: true
                    implicitHeight: Math.min(input.implicitHeight, input.maximumHeight)
                    radius: Theme.inputRadius
                    color: Theme.inputFill
                    Flickable {
                        id: inputFlick
                        objectName: "inputFlick"
                        anchors.fill: parent
                        contentHeight: input.implicitHeight
                        clip: true
                        flickableDirection: Flickable.VerticalFlick
                        TextArea.flickable: TextArea {
                            id: input
                            objectName: "messageInput"
                            // One to five lines in view; a longer draft scrolls.
                            // (the height of one laid-out line, as the field draws it).
                            readonly property real lineHeight: lineCount > 0 ? contentHeight / lineCount : font.pixelSize
                            readonly property real maximumHeight: Math.ceil(lineHeight * 5) + topPadding + bottomPadding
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
                            onTextChanged: screen.controller.textChanged(text)
                            // The text left unsent in this conversation comes back.
                            Component.onCompleted: if (screen.controller && screen.controller.draft) {
                                text = screen.controller.draft
                                cursorPosition = length
                            }
                            // A picture (or copied files) on the clipboard is sent instead of pasted.
                            Keys.onPressed: function(event) {
                                if (event.matches(StandardKey.Paste) && screen.controller.attachments.paste())
                                    event.accepted = true
                            }
                            Keys.onReturnPressed: function(event) {
                                if (event.modifiers & Qt.ShiftModifier) {
                                    event.accepted = false
                                } else {
                                    screen.send()
                                    event.accepted = true
                                }
                            }
                            Keys.onEnterPressed: function(event) { screen.send(); event.accepted = true }
                        }
                    }
                }
                RoundButton {
                    objectName: "sendButton"
                    visible: input.text.trim().length > 0
                    width: 44
                    height: 44
                    onClicked: screen.send()
                    background: Rectangle { radius: 22; color: Theme.buttonFill }
                    contentItem: Icon { name: "send"; color: Theme.buttonText; size: 20 }
                }
                MicButton {
                    visible: input.text.trim().length === 0
                    voice: screen.controller ? screen.controller.voice : null
                }
            }
            // Drawn over the input bar rather than in its place: the microphone's long press
            // keeps its grab underneath until it is let go.
            RecordingBar {
                anchors.fill: parent
                z: 2
                visible: screen.controller && screen.controller.voice && screen.controller.voice.recording
                voice: screen.controller ? screen.controller.voice : null
            }
        }
    }

    Sheet {
        id: messageSheet
        objectName: "messageSheet"
        property string messageId
        property bool canCopy
        function showFor(id, copyable) {
            messageId = id
            canCopy = copyable
            open()
        }
        SheetItem {
            objectName: "copyEntry"
            visible: messageSheet.canCopy
            height: visible ? 52 : 0
            text: "复制"
            iconName: "copy"
            onClicked: {
                messageSheet.close()
                screen.controller.copyMessage(messageSheet.messageId)
            }
        }
        SheetItem {
            objectName: "deleteMessageEntry"
            text: "删除"
            iconName: "delete"
            textColor: Theme.error
            onClicked: {
                messageSheet.close()
                deleteMessageDialog.messageId = messageSheet.messageId
                deleteMessageDialog.open()
            }
        }
    }

    ImageActionsSheet {
        id: imageSheet
        onSaveRequested: function(messageId) { saveFolderDialog.saveFor(messageId) }
        onOpenRequested: function(messageId) { screen.controller.files.openWithExternalApp(messageId) }
        onDeleteRequested: function(messageId) {
            deleteMessageDialog.messageId = messageId
            deleteMessageDialog.open()
        }
    }
    FileActionsSheet {
        id: fileSheet
        onSaveRequested: function(messageId) { saveFolderDialog.saveFor(messageId) }
        onOpenRequested: function(messageId) { screen.controller.files.openWithExternalApp(messageId) }
    }
    FilePicker {
        id: saveFolderDialog
        objectName: "saveFolderDialog"
        property string messageId
        function saveFor(id) {
            messageId = id
            open()
        }
        title: "选择保存位置"
        selectFolder: true
        onPicked: function(urls) { screen.controller.files.saveToFolder(messageId, urls[0].toString()) }
        onUnavailable: function(reason) { screen.controller.pickerUnavailable(reason) }
    }

    ConfirmDialog {
        id: deleteMessageDialog
        property string messageId
        objectName: "deleteMessageDialog"
        titleText: "删除消息"
        bodyText: "确定要删除这条消息吗？"
        acceptText: "确定"
        acceptColor: Theme.error
        onAccepted: screen.controller.deleteMessage(messageId)
    }

    ImagePreview { id: imagePreview }

    SafetyNumberView { id: safetyView; controller: screen.safety }

    Toast { id: toast }
}
