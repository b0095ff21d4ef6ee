import QtQuick
import QtQuick.Controls
import QtTest
import Oskel

// The screens' bindings: what they show from their controllers, and what their controls do.
Item {
    id: root
    width: 1200
    height: 800

    Component { id: loginScreen; LoginScreen { anchors.fill: parent } }
    Component { id: homeScreen; HomeScreen { anchors.fill: parent } }
    Component { id: chatScreen; ChatScreen { anchors.fill: parent; chatId: "u-bob" } }

    TestCase {
        name: "LoginScreen"
        when: windowShown

        function test_modeSwitchChangesTheButton() {
            const screen = createTemporaryObject(loginScreen, root)
            waitForRendering(screen)
            const button = findChild(screen, "submitButton")
            compare(button.text, "立即登录")
            mouseClick(findChild(screen, "registerTab"))
            compare(screen.controller.loginMode, false)
            compare(button.text, "开启加密聊天")
            mouseClick(findChild(screen, "loginTab"))
            compare(button.text, "立即登录")
        }

        function test_eyeShowsThePassword() {
            const screen = createTemporaryObject(loginScreen, root)
            waitForRendering(screen)
            const field = findChild(screen, "passwordField")
            compare(field.echoMode, TextInput.Password)
            compare(field.passwordCharacter, "•")
            mouseClick(findChild(screen, "eyeButton"))
            compare(field.echoMode, TextInput.Normal)
        }

        function test_typedValuesReachTheController() {
            const screen = createTemporaryObject(loginScreen, root)
            waitForRendering(screen)
            const field = findChild(screen, "usernameField")
            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            compare(screen.controller.username, "ab")
            const box = findChild(screen, "rememberBox")
            verify(box.checked)
            mouseClick(box)
            compare(screen.controller.remember, false)
        }

        function test_emptyFormShowsTheMessage() {
            const screen = createTemporaryObject(loginScreen, root)
            waitForRendering(screen)
            mouseClick(findChild(screen, "submitButton"))
            const toast = findChild(screen, "toast")
            tryCompare(toast, "visible", true)
            compare(toast.text, "请输入用户名和密码")
        }
    }

    TestCase {
        name: "HomeScreen"
        when: windowShown

        function test_headerAndEmptyGroups() {
            const screen = createTemporaryObject(homeScreen, root)
            waitForRendering(screen)
            compare(findChild(screen, "ownName").text, "用户")
            compare(findChild(screen, "connectionText").text, "连接中...")
            compare(findChild(screen, "contactList").count, 1)
            mouseClick(findChild(screen, "groupsTab"))
            compare(screen.controller.tab, 1)
            const empty = findChild(screen, "groupsEmpty")
            tryCompare(empty, "visible", true)
            compare(empty.title, "还没有群聊")
            compare(empty.hint, "点击底部创建群聊")
        }

        function test_actionButtonOpensTheDialogOfTheTab() {
            const screen = createTemporaryObject(homeScreen, root)
            waitForRendering(screen)
            mouseClick(findChild(screen, "actionButton"))
            const add = findChild(screen, "addContactDialog")
            tryCompare(add, "opened", true)
            compare(add.titleText, "添加联系人")
            add.close()
            tryCompare(add, "visible", false)
            mouseClick(findChild(screen, "groupsTab"))
            mouseClick(findChild(screen, "actionButton"))
            const create = findChild(screen, "createGroupDialog")
            tryCompare(create, "opened", true)
            compare(create.titleText, "创建群聊")
            create.close()
        }

        function test_identityCardCopies() {
            const screen = createTemporaryObject(homeScreen, root)
            waitForRendering(screen)
            mouseClick(findChild(screen, "identityCard"))
            const toast = findChild(screen, "toast")
            tryCompare(toast, "visible", true)
            compare(toast.text, "ID 已复制")
        }
    }

    TestCase {
        name: "ChatScreen"
        when: windowShown

        function test_headerAndEmptyConversation() {
            const screen = createTemporaryObject(chatScreen, root)
            waitForRendering(screen)
            compare(findChild(screen, "chatTitle").text, "bob")
            compare(findChild(screen, "statusLine").text, "离线")
            verify(findChild(screen, "emptyConversation").visible)
            verify(!findChild(screen, "messageList").visible)
        }

        function test_sendButtonFollowsTheText() {
            const screen = createTemporaryObject(chatScreen, root)
            waitForRendering(screen)
            const input = findChild(screen, "messageInput")
            const send = findChild(screen, "sendButton")
            verify(!send.visible)
            input.text = "   "
            verify(!send.visible)
            input.text = " hi "
            verify(send.visible)
            input.text = ""
            verify(!send.visible)
        }
    }
}
