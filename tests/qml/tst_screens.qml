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

    // The home screen's dialogs: refusals keep them open, the file picker fails gracefully,
    // the header menu's entries.
    TestCase {
        name: "HomeDialogs"
        when: windowShown

        function openHome() {
            const screen = createTemporaryObject(homeScreen, root)
            waitForRendering(screen)
            return screen
        }

        function test_unknownUserKeepsTheAddDialog() {
            const screen = openHome()
            mouseClick(findChild(screen, "actionButton"))
            const add = findChild(screen, "addContactDialog")
            tryCompare(add, "opened", true)
            findChild(screen, "contactInput").text = "nobody-here"
            mouseClick(findChild(add, "acceptButton"))
            const toast = findChild(screen, "toast")
            tryCompare(toast, "text", "用户未找到")
            verify(toast.visible)
            verify(add.opened)
            compare(findChild(screen, "contactInput").text, "nobody-here")
            add.close()
            tryCompare(add, "visible", false)
        }

        function test_createGroupRefusalKeepsTheDialog_data() {
            return [
                { tag: "empty name", name: "", tick: true },
                { tag: "name of spaces", name: "   ", tick: true },
                { tag: "no member", name: "Team", tick: false },
            ]
        }
        function test_createGroupRefusalKeepsTheDialog(data) {
            const screen = openHome()
            mouseClick(findChild(screen, "groupsTab"))
            mouseClick(findChild(screen, "actionButton"))
            const create = findChild(screen, "createGroupDialog")
            tryCompare(create, "opened", true)
            findChild(screen, "groupNameInput").text = data.name
            if (data.tick) {
                const members = findChild(screen, "memberList")
                tryVerify(function() { return members.itemAtIndex(0) !== null })
                mouseClick(members.itemAtIndex(0))
                compare(create.selected, ["u-bob"])
            }
            mouseClick(findChild(create, "acceptButton"))
            verify(create.opened)
            verify(create.visible)
            compare(screen.controller.groups.count, 0)
            create.close()
            tryCompare(create, "visible", false)
        }

        function test_avatarPickerThatCannotLoadShowsANotice_data() {
            return [{ tag: "own avatar" }, { tag: "header menu" }]
        }
        function test_avatarPickerThatCannotLoadShowsANotice(data) {
            const screen = openHome()
            const picker = findChild(screen, "avatarPicker")
            picker.dialogSource = Qt.resolvedUrl("MissingModuleDialog.qml")
            if (data.tag === "own avatar") {
                mouseClick(findChild(screen, "ownAvatarArea"))
            } else {
                mouseClick(findChild(screen, "menuButton"))
                const menu = findChild(screen, "headerMenu")
                tryCompare(menu, "opened", true)
                mouseClick(findChild(menu, "uploadAvatarEntry"))
                tryCompare(menu, "visible", false)
            }
            const toast = findChild(screen, "toast")
            tryCompare(toast, "visible", true)
            compare(toast.text, "无法打开文件选择器")
            compare(picker.dialog, null)
        }

        function test_avatarPickerMakesItsDialog() {
            const screen = openHome()
            const picker = findChild(screen, "avatarPicker")
            verify(picker.prepare())
            verify(picker.dialog !== null)
            compare(picker.dialog.title, "上传头像")
        }

        function test_headerMenuEntries() {
            const screen = openHome()
            mouseClick(findChild(screen, "menuButton"))
            const menu = findChild(screen, "headerMenu")
            tryCompare(menu, "opened", true)
            compare(menu.count, 2)
            compare(menu.itemAt(0).text, "上传头像")
            compare(menu.itemAt(1).text, "退出登录")
            mouseClick(findChild(menu, "logoutEntry"))
            const logout = findChild(screen, "logoutDialog")
            tryCompare(logout, "opened", true)
            logout.close()
            tryCompare(logout, "visible", false)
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
