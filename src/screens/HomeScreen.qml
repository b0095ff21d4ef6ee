import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// The signed-in user's identity and connection state, the contacts and groups, and the dialogs
// that manage them.
Item {
    id: screen
    objectName: "homeScreen"
    property var router
    property var controller: app.createHomeController(screen)

    property var openPage: null
    function openConversation(id, isGroup) {
        controller.openConversation(id, isGroup)
        const page = router.pushRoute("/chat", chatScreen, { chatId: id, isGroup: isGroup, router: router })
        screen.openPage = page
        page.closed.connect(function() {
            if (screen.openPage === page)
                screen.openPage = null
            if (screen.controller)
                screen.controller.conversationClosed()
        })
    }
    // A conversation asked for from outside the screen (a notification): the one open closes first.
    function showConversation(id, isGroup) {
        if (screen.openPage && screen.openPage.chatId === id)
            return
        if (screen.openPage)
            screen.openPage.close()
        screen.openConversation(id, isGroup)
    }

    Component.onCompleted: Qt.callLater(function() { screen.controller.setupBackgroundService() })

    // Calls: the engine starts after the first frame; an incoming call opens the call screen.
    property var callWatch: app.calls ? app.calls.createIncomingWatch(screen) : null
    Connections {
        target: screen.Window.window
        enabled: screen.callWatch !== null && !screen.callWatch.watching
        function onFrameSwapped() { screen.callWatch.start() }
    }
    // A screen opened by a watch: its flag is cleared when the screen goes (or was never opened).
    function whileShown(page, clear) {
        if (page)
            page.gone.connect(clear)
        else
            clear()
    }
    Connections {
        target: screen.callWatch
        function onOpenCallScreen() {
            screen.whileShown(screen.router ? screen.router.openCallScreen() : null,
                              function() { if (screen && screen.callWatch) screen.callWatch.callScreenShown = false })
        }
        // The conference engine starts after the call engine.
        function onWatchingChanged() { if (screen.callWatch.watching && screen.confWatch) screen.confWatch.start() }
    }

    // Conferences: an invitation brings up its dialog; the group tiles and the dialog open the
    // conference screens.
    property var confWatch: app.conferences ? app.conferences.createInviteWatch(screen) : null
    Connections {
        target: screen.Window.window
        enabled: screen.callWatch === null && screen.confWatch !== null && !screen.confWatch.watching
        function onFrameSwapped() { screen.confWatch.start() }
    }
    Connections {
        target: screen.confWatch
        function onOpenConferenceScreen(video) {
            screen.whileShown(screen.router ? screen.router.openConferenceScreen(video) : null,
                              function() { if (screen && screen.confWatch) screen.confWatch.conferenceScreenShown = false })
        }
        function onInviteChanged() {
            if (screen.confWatch.inviteShown)
                conferenceInviteDialog.open()
            else
                conferenceInviteDialog.close()
        }
    }

    Connections {
        target: screen.controller
        function onNotice(text, durationMs, kind) { toast.show(text, durationMs, kind) }
        function onContactAdded() { addContactDialog.close() }
        function onGroupDialogDone() { createGroupDialog.close() }
    }
    Connections {
        target: screen.Window.window
        function onActiveChanged() {
            if (screen.Window.window && screen.Window.window.active)
                screen.controller.windowFocused()
        }
    }
    Connections {
        target: app.navigator
        function onConversationRequested(id, isGroup) { screen.showConversation(id, isGroup) }
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                screen.controller.applicationResumed()
        }
    }

    Component { id: chatScreen; ChatScreen {} }

    Rectangle {
        anchors.fill: parent
        color: Theme.scaffold
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: avatar, name, connection, menu.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.bottomMargin: 12
            spacing: 12
            Avatar {
                objectName: "ownAvatar"
                size: 42
                radius: 12
                url: screen.controller.avatarUrl
                fallbackIcon: "person"
                MouseArea {
                    objectName: "ownAvatarArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: avatarPicker.open()
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "ownName"
                    Layout.fillWidth: true
                    text: screen.controller.displayName
                    color: Theme.titleContent
                    font.pixelSize: 20
                    font.bold: true
                    font.letterSpacing: -0.5
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Row {
                    spacing: 6
                    Rectangle {
                        width: 8; height: 8; radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: screen.controller.connected ? "#22C55E" : "#EF4444"
                    }
                    Text {
                        objectName: "connectionText"
                        text: screen.controller.connectionText
                        color: Theme.onSurface
                        opacity: 0.6
                        font.pixelSize: 12
                    }
                }
            }
            ToolButton {
                id: menuButton
                objectName: "menuButton"
                contentItem: Icon { name: "more"; color: Theme.titleContent }
                background: Item {}
                // Below the button, right edges aligned.
                onClicked: headerMenu.popup(menuButton, menuButton.width - headerMenu.width, menuButton.height)
                AppMenu {
                    id: headerMenu
                    objectName: "headerMenu"
                    AppMenuItem {
                        objectName: "uploadAvatarEntry"
                        text: "上传头像"
                        iconName: "upload"
                        onTriggered: avatarPicker.open()
                    }
                    AppMenuItem {
                        objectName: "logoutEntry"
                        text: "退出登录"
                        iconName: "logout"
                        textColor: Theme.error
                        onTriggered: logoutDialog.open()
                    }
                }
            }
        }

        // The identity card.
        Rectangle {
            objectName: "identityCard"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            height: 56
            radius: Theme.cardRadius
            color: Theme.card
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                Icon { name: "fingerprint"; color: Theme.primary; size: 22 }
                Text {
                    objectName: "ownId"
                    Layout.fillWidth: true
                    text: screen.controller.userId
                    color: Theme.onSurface
                    font.family: "monospace"
                    font.pixelSize: 13
                    elide: Text.ElideMiddle
                }
                Icon { name: "copy"; color: Theme.hint; size: 20 }
            }
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: screen.controller.copyUserId() }
        }

        SearchField {
            objectName: "homeSearch"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            z: 1
            onChosen: function(conversationId, isGroup, messageId) {
                screen.showConversation(conversationId, isGroup)
                if (screen.openPage)
                    screen.openPage.showMessage(messageId)
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 12
            currentIndex: screen.controller.tab

            Item {
                EmptyState {
                    objectName: "contactsEmpty"
                    anchors.centerIn: parent
                    visible: screen.controller.contacts.count === 0
                    iconName: "person"
                    title: "还没有联系人"
                    hint: "点击底部添加好友"
                }
                ListView {
                    id: contactList
                    objectName: "contactList"
                    anchors.fill: parent
                    clip: true
                    visible: count > 0
                    model: screen.controller.contacts
                    reuseItems: true
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ContactTile {
                        required draft
                        width: contactList.width
                        isLast: index === contactList.count - 1
                        onOpen: screen.openConversation(userId, false)
                        onMenu: contextSheet.showFor(userId, username, false)
                    }
                }
            }
            Item {
                EmptyState {
                    objectName: "groupsEmpty"
                    anchors.centerIn: parent
                    visible: screen.controller.groups.count === 0
                    iconName: "group"
                    title: "还没有群聊"
                    hint: "点击底部创建群聊"
                }
                ListView {
                    id: groupList
                    objectName: "groupList"
                    anchors.fill: parent
                    clip: true
                    visible: count > 0
                    model: screen.controller.groups
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ContactTile {
                        required property string groupId
                        required property string name
                        required draft
                        width: groupList.width
                        userId: groupId
                        username: name
                        online: false
                        initial: ""
                        fallbackIcon: "group"
                        isLast: index === groupList.count - 1
                        conferenceButtons: screen.confWatch !== null
                        onStartConference: function(video) { screen.confWatch.startConference(groupId, name, video) }
                        onOpen: screen.openConversation(groupId, true)
                        onMenu: contextSheet.showFor(groupId, name, true)
                    }
                }
            }
        }

        // The bottom bar.
        Rectangle {
            Layout.fillWidth: true
            height: 64
            color: Theme.surface
            Rectangle { width: parent.width; height: 1; color: Theme.hint; opacity: 0.3 }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 20
                spacing: 8
                Repeater {
                    model: [{ label: "联系人", icon: "person" }, { label: "群聊", icon: "group" }]
                    delegate: ToolButton {
                        required property var modelData
                        required property int index
                        objectName: index === 0 ? "contactsTab" : "groupsTab"
                        readonly property bool selected: screen.controller.tab === index
                        onClicked: screen.controller.tab = index
                        background: Item {}
                        contentItem: Row {
                            spacing: 6
                            Icon {
                                name: modelData.icon
                                filled: selected
                                color: selected ? Theme.primary : Theme.hint
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: modelData.label
                                font.pixelSize: 14
                                font.bold: selected
                                color: selected ? Theme.primary : Theme.hint
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
                // The AI assistant: its selection screen on top of this one.
                ToolButton {
                    objectName: "aiEntry"
                    Component { id: aiScreen; AIModelSelectScreen {} }
                    onClicked: if (screen.router) screen.router.pushRoute("/ai", aiScreen, { router: screen.router })
                    background: Item {}
                    contentItem: Row {
                        spacing: 6
                        Icon { name: "smart_toy"; color: Theme.hint; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "AI"; font.pixelSize: 14; color: Theme.hint; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
                Item { Layout.fillWidth: true }
                RoundButton {
                    objectName: "actionButton"
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    onClicked: screen.controller.tab === 0 ? addContactDialog.openFresh() : createGroupDialog.openFresh()
                    background: Rectangle { radius: 24; color: Theme.buttonFill }
                    contentItem: Icon {
                        name: screen.controller.tab === 0 ? "person_add" : "group_add"
                        color: Theme.buttonText
                    }
                }
            }
        }
    }

    // Add contact.
    ConfirmDialog {
        id: addContactDialog
        objectName: "addContactDialog"
        titleText: "添加联系人"
        acceptText: "添加"
        // "添加" keeps the dialog open: it closes when a user was found (onContactAdded).
        closeOnAccept: false
        closePolicy: Popup.CloseOnEscape
        function openFresh() { contactInput.text = ""; open(); contactInput.forceActiveFocus() }
        AppField {
            id: contactInput
            objectName: "contactInput"
            Layout.fillWidth: true
            placeholderText: "输入用户名或 ID"
            onAccepted: addContactDialog.confirmed()
        }
        onConfirmed: {
            screen.controller.addContact(contactInput.text)
            contactInput.forceActiveFocus() // ready to be corrected when no user is found
        }
    }

    // Create group.
    ConfirmDialog {
        id: createGroupDialog
        objectName: "createGroupDialog"
        property var selected: []
        titleText: "创建群聊"
        acceptText: "创建"
        // "创建" keeps the dialog open: it closes when the group was made (onGroupDialogDone).
        closeOnAccept: false
        closePolicy: Popup.CloseOnEscape
        function openFresh() { groupName.text = ""; selected = []; open(); groupName.forceActiveFocus() }
        function toggle(id, on) {
            const next = selected.filter(function(x) { return x !== id })
            if (on)
                next.push(id)
            selected = next
        }
        AppField {
            id: groupName
            objectName: "groupNameInput"
            Layout.fillWidth: true
            placeholderText: "群聊名称"
        }
        Text { text: "选择成员:"; color: Theme.onSurface; font.pixelSize: 14 }
        ListView {
            objectName: "memberList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(200, contentHeight)
            clip: true
            model: screen.controller.contacts
            delegate: AppCheckBox {
                required property string userId
                required property string username
                text: username
                checked: createGroupDialog.selected.indexOf(userId) >= 0
                onToggled: createGroupDialog.toggle(userId, checked)
            }
        }
        onConfirmed: screen.controller.createGroup(groupName.text, selected)
    }

    // Context menu of a tile.
    Sheet {
        id: contextSheet
        objectName: "contextSheet"
        property string targetId
        property string targetName
        property bool targetIsGroup
        function showFor(id, name, isGroup) {
            targetId = id
            targetName = name
            targetIsGroup = isGroup
            open()
        }
        Row {
            spacing: 12
            leftPadding: 20
            height: 48
            Icon { name: contextSheet.targetIsGroup ? "group" : "person"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: contextSheet.targetName
                color: Theme.onSurface
                font.pixelSize: 16
                font.bold: true
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.hint; opacity: 0.3 }
        SheetItem {
            objectName: "deleteEntry"
            text: contextSheet.targetIsGroup ? "退出并删除群聊" : "删除联系人及记录"
            iconName: "delete"
            textColor: Theme.error
            onClicked: {
                contextSheet.close()
                deleteDialog.titleText = screen.controller.deleteTitle(contextSheet.targetIsGroup)
                deleteDialog.bodyText = screen.controller.deleteBody(contextSheet.targetIsGroup, contextSheet.targetName)
                deleteDialog.open()
            }
        }
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        acceptText: "确定"
        acceptColor: Theme.error
        acceptBold: true
        onAccepted: screen.controller.confirmDelete(contextSheet.targetId, contextSheet.targetIsGroup)
    }

    ConfirmDialog {
        id: logoutDialog
        objectName: "logoutDialog"
        titleText: "退出登录"
        bodyText: "确定要退出当前账号吗？"
        acceptText: "退出"
        acceptColor: Theme.error
        onAccepted: screen.controller.logout()
    }

    // A conference invitation: closed only by its buttons.
    ConfirmDialog {
        id: conferenceInviteDialog
        objectName: "conferenceInviteDialog"
        closePolicy: Popup.NoAutoClose
        titleText: screen.confWatch ? screen.confWatch.inviteTitle : ""
        titleIcon: screen.confWatch ? screen.confWatch.inviteIcon : ""
        titleIconColor: Theme.primary
        bodyText: screen.confWatch ? screen.confWatch.inviteBody : ""
        cancelText: "拒绝"
        cancelColor: Theme.error
        acceptText: "加入"
        onRejected: screen.confWatch.decline()
        onAccepted: screen.confWatch.join()
    }

    FilePicker {
        id: avatarPicker
        objectName: "avatarPicker"
        title: "上传头像"
        nameFilters: ["图片 (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"]
        onPicked: function(urls) { screen.controller.uploadAvatar(urls[0].toString()) }
        onUnavailable: function(reason) { screen.controller.avatarPickerUnavailable(reason) }
    }

    // Above the dialogs' dimming, so that a refusal reads clearly over its dialog.
    Toast { id: toast; parent: Overlay.overlay }
}
