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

    // The conversation screen over a scripted controller: the bubbles, the sheets, scroll-back
    // and the input field, with a warning about a binding loop counted as a failure.
    QtObject {
        id: chatRows
        function row(id, content, kind) {
            return { messageId: id, sender: "u-carol", content: content, kind: kind, isMine: false,
                     time: "09:00", read: false, status: "sent", startsRun: true, senderLabel: "",
                     fileName: kind === "image" ? "pic.png" : kind === "file" ? "report.pdf" : "",
                     fileSizeText: kind === "file" ? "1.0 KB" : "", fileUrl: "",
                     imageUrl: "", encrypted: false, durationText: "", canCopy: true }
        }
        function page(first, size) {
            const rows = []
            for (let i = 0; i < size; ++i)
                rows.push(row("m" + (first + i), "第 " + (first + i) + " 条消息", "text"))
            return rows
        }
    }
    Component {
        id: scriptedChat
        QtObject {
            property string chatName: "carol"
            property string avatarUrl: ""
            property string initial: "C"
            property bool onlineDot: false
            property string statusText: "离线"
            property bool statusTyping: false
            property bool typing: false
            property bool empty: messages.count === 0
            property bool loadingOlder: false
            property string draft: ""
            property var typed: [] // every text given to textChanged
            property int olderPages: 0 // pages still stored above the shown ones
            property int pageSize: 20
            property int loads: 0
            property int deleted: 0
            property int pickersUnavailable: 0
            property ListModel messages: ListModel {}
            property var voice: null
            signal notice(string text, int durationMs)
            function loadOlder() {
                if (loadingOlder || olderPages === 0)
                    return
                loadingOlder = true
                ++loads
                Qt.callLater(function() {
                    --olderPages
                    messages.insert(0, chatRows.page(olderPages * pageSize, pageSize))
                    loadingOlder = false
                })
            }
            function opened() {}
            function textChanged(text) { typed = typed.concat([text]) }
            function send(text) { return false }
            function copyMessage(id) {}
            function deleteMessage(id) { ++deleted }
            function pickerUnavailable(reason) { ++pickersUnavailable }
            // FileActions: what the sheets asked for, as "save id folder" / "open id" / "openSaved path".
            property QtObject files: QtObject {
                property var calls: []
                signal notice(string text, int durationMs, string actionText, string actionPath)
                function saveToFolder(id, folder) { calls = calls.concat(["save " + id + " " + folder]) }
                function openWithExternalApp(id) { calls = calls.concat(["open " + id]) }
                function openSaved(path) { calls = calls.concat(["openSaved " + path]) }
            }
            function createImageLoader(id, owner) { return null }
            property QtObject attachments: QtObject {
                property ListModel uploads: ListModel {}
                property int previews: 0
                signal sent()
                signal previewReady(url source, var image)
                function openPreview(id) {
                    ++previews
                    previewReady(Qt.resolvedUrl("../../assets/icon/app_icon_login.png"), null)
                }
                property int pastes: 0
                function paste() { ++pastes; return true }
                function drop(urls) { return 0 }
            }
        }
    }
    Component {
        id: contactTile
        ContactTile {
            width: 600
            index: 0; userId: "u-carol"; username: "carol"; initial: "C"; avatarUrl: ""
            online: false; subtitle: ""; unread: 0
        }
    }
    Component { id: scriptedChatScreen; ChatScreen { anchors.fill: parent } }

    TestCase {
        name: "ChatScreenSheetsAndScrolling"
        when: windowShown

        function init() { failOnWarning(/Binding loop/) }

        function openWith(rows, olderPages) {
            const fake = createTemporaryObject(scriptedChat, root, { olderPages: olderPages || 0 })
            for (const r of rows)
                fake.messages.append(r)
            const screen = createTemporaryObject(scriptedChatScreen, root, { controller: fake })
            waitForRendering(screen)
            return screen
        }
        function bubbleOf(screen, index) {
            const list = findChild(screen, "messageList")
            list.positionViewAtIndex(index, ListView.Contain)
            let found = null
            tryVerify(function() {
                const children = list.contentItem.children
                for (let i = 0; i < children.length; ++i)
                    if (children[i].index === index && children[i].messageId !== undefined)
                        found = children[i]
                return found !== null
            })
            return found
        }

        function test_sheetOfMessage_data() {
            return [
                { tag: "text", kind: "text", sheet: "messageSheet", entries: ["copyEntry", "deleteMessageEntry"] },
                { tag: "picture", kind: "image", sheet: "imageActionsSheet", entries: ["saveImageEntry", "openImageEntry", "deleteImageEntry"] },
            ]
        }
        function test_sheetOfMessage(data) {
            const screen = openWith([chatRows.row("a", "你好", "text"), chatRows.row("b", "📷 图片", data.kind)])
            const bubble = bubbleOf(screen, 1)
            mousePress(bubble, 40, bubble.height / 2)
            const sheet = findChild(screen, data.sheet)
            tryCompare(sheet, "opened", true)
            mouseRelease(bubble, 40, bubble.height / 2)
            // Escape closes the sheet, as it closes a menu.
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "opened", false)
            mousePress(bubble, 40, bubble.height / 2)
            tryCompare(sheet, "opened", true)
            mouseRelease(bubble, 40, bubble.height / 2)
            for (const name of data.entries) {
                const entry = findChild(screen, name)
                verify(entry && entry.visible, name)
                const bottom = entry.mapToItem(null, 0, entry.height).y
                verify(entry.height > 0 && bottom <= root.height, name + " ends at " + bottom)
            }
            // The last entry (删除) is reached and asks for the confirmation.
            const remove = findChild(screen, data.entries[data.entries.length - 1])
            compare(remove.text, "删除")
            mouseClick(remove)
            tryCompare(findChild(screen, "deleteMessageDialog"), "opened", true)
            findChild(screen, "deleteMessageDialog").accept()
            compare(screen.controller.deleted, 1)
            if (data.kind === "image")
                compare(findChild(screen, "saveImageEntry").text, "保存图片")
        }

        // Saving a picture goes through the folder picker: a dialog that cannot be made is
        // reported to the controller (which shows the notice) and nothing opens.
        function test_savePictureWithoutItsDialog() {
            const screen = openWith([chatRows.row("a", "📷 图片", "image")])
            const picker = findChild(screen, "saveFolderDialog")
            picker.dialogSource = Qt.resolvedUrl("MissingModuleDialog.qml")
            const bubble = bubbleOf(screen, 0)
            mousePress(bubble, 40, bubble.height / 2)
            tryCompare(findChild(screen, "imageActionsSheet"), "opened", true)
            mouseRelease(bubble, 40, bubble.height / 2)
            mouseClick(findChild(screen, "saveImageEntry"))
            tryCompare(screen.controller, "pickersUnavailable", 1)
            compare(picker.dialog, null)
        }

        // The file sheet (a tap on a file bubble) and the picture sheet (a long press): each entry
        // closes its sheet and asks the controller's file actions; saving asks for a folder first.
        function test_fileAndPictureActions_data() {
            return [
                { tag: "file: open", kind: "file", sheet: "fileActionsSheet", entry: "openFileEntry", text: "用其他应用打开", call: "open b" },
                { tag: "file: save", kind: "file", sheet: "fileActionsSheet", entry: "saveFileEntry", text: "保存到文件夹", call: "save b file:///tmp/chosen-folder" },
                { tag: "picture: open", kind: "image", sheet: "imageActionsSheet", entry: "openImageEntry", text: "用其他应用打开", call: "open b" },
                { tag: "picture: save", kind: "image", sheet: "imageActionsSheet", entry: "saveImageEntry", text: "保存图片", call: "save b file:///tmp/chosen-folder" },
            ]
        }
        function test_fileAndPictureActions(data) {
            const screen = openWith([chatRows.row("a", "你好", "text"), chatRows.row("b", "📎 report.pdf", data.kind)])
            const picker = findChild(screen, "saveFolderDialog")
            picker.dialogSource = Qt.resolvedUrl("ChosenFolderDialog.qml")
            const bubble = bubbleOf(screen, 1)
            const sheet = findChild(screen, data.sheet)
            if (data.kind === "file") {
                mouseClick(bubble, 40, bubble.height / 2)
                tryCompare(sheet, "opened", true)
                compare(findChild(sheet, "fileActionsName").text, "report.pdf")
                compare(findChild(sheet, "fileActionsSize").text, "1.0 KB")
                verify(findChild(sheet, "fileActionsSize").visible)
            } else {
                mousePress(bubble, 40, bubble.height / 2)
                tryCompare(sheet, "opened", true)
                mouseRelease(bubble, 40, bubble.height / 2)
            }
            const entry = findChild(screen, data.entry)
            compare(entry.text, data.text)
            mouseClick(entry)
            tryCompare(sheet, "opened", false)
            compare(screen.controller.files.calls, [data.call])
            compare(findChild(screen, "messageSheet").opened, false)
            if (data.call.startsWith("save")) {
                compare(picker.dialog.title, "选择保存位置")
                verify(picker.dialog.selectFolder)
            }
        }

        // The saved notice carries "打开", which opens the saved file.
        function test_savedNoticeOpensTheFile() {
            const screen = openWith([chatRows.row("a", "📎 report.pdf", "file")])
            screen.controller.files.notice("已保存到: /tmp/x/report.pdf", 3000, "打开", "/tmp/x/report.pdf")
            const toast = findChild(screen, "toast")
            tryCompare(toast, "visible", true)
            compare(toast.text, "已保存到: /tmp/x/report.pdf")
            const action = findChild(toast, "toastAction")
            verify(action.visible)
            compare(action.text, "打开")
            mouseClick(action)
            compare(screen.controller.files.calls, ["openSaved /tmp/x/report.pdf"])
            verify(!toast.visible)
            // A notice without an action shows none.
            screen.controller.files.notice("下载失败", 4000, "", "")
            tryCompare(toast, "visible", true)
            verify(!action.visible)
        }

        function test_scrollBackLoadsEveryPageFromTheTop() {
            const screen = openWith(chatRows.page(60, 20), 3)
            const list = findChild(screen, "messageList")
            tryVerify(function() { return list.atYEnd })
            list.positionViewAtBeginning()
            // Each page inserted at the top keeps the view there: the next one follows.
            tryCompare(screen.controller, "loads", 3)
            tryCompare(list, "count", 80)
        }

        function test_bubbleFitsItsText_data() {
            return [
                { tag: "short", content: "你好" },
                { tag: "multi-line", content: "第一行\n第二行比较长一点\n三" },
                { tag: "long", content: "很长的消息".repeat(80) },
            ]
        }
        function test_bubbleFitsItsText(data) {
            const screen = openWith([chatRows.row("a", data.content, "text")])
            const row = bubbleOf(screen, 0)
            const bubble = findChild(row, "bubble")
            const text = findChild(row, "bubbleText")
            // As wide as the laid-out text (its longest line) and its padding, up to the maximum.
            verify(text.contentWidth <= bubble.width - 28 + 0.5)
            if (bubble.width < row.maxBubbleWidth)
                verify(bubble.width <= Math.ceil(text.contentWidth) + 28 + 1, bubble.width + " for " + text.contentWidth)
            verify(bubble.width <= row.maxBubbleWidth)
        }

        function test_unreadBadgeGrowsWithTheDigits_data() {
            return [ { tag: "1", unread: 1 }, { tag: "99", unread: 99 }, { tag: "200", unread: 200 },
                     { tag: "12345", unread: 12345 } ]
        }
        function test_unreadBadgeGrowsWithTheDigits(data) {
            const tile = createTemporaryObject(contactTile, root, { unread: data.unread })
            waitForRendering(tile)
            const badge = findChild(tile, "unreadBadge")
            const text = findChild(tile, "unreadText")
            compare(text.text, String(data.unread))
            verify(badge.height >= 22 && badge.width >= badge.height)
            // The digits keep at least 7 px to either rounded end.
            verify(text.x >= 7 && badge.width - text.x - text.width >= 7, text.x + " in " + badge.width)
        }

        // The text left unsent comes back into the field (cursor at its end) and only as itself.
        function test_fieldFilledWithTheDraft() {
            const fake = createTemporaryObject(scriptedChat, root, { draft: "没说完的\n话" })
            const screen = createTemporaryObject(scriptedChatScreen, root, { controller: fake })
            waitForRendering(screen)
            const input = findChild(screen, "messageInput")
            compare(input.text, "没说完的\n话")
            compare(input.cursorPosition, input.length)
            verify(findChild(screen, "sendButton").visible)
            compare(fake.typed, ["没说完的\n话"])
        }

        // A tile with a draft: the red tag, then the draft as plain text.
        function test_tileShowsTheDraft() {
            const tile = createTemporaryObject(contactTile, root, { draft: true, subtitle: "[草稿] <b>a&b</b>" })
            waitForRendering(tile)
            const line = findChild(tile, "tileSubtitle")
            compare(line.textFormat, Text.StyledText)
            verify(line.text.indexOf("[草稿]</font> &lt;b>a&amp;b&lt;/b>") > 0, line.text)
        }

        function test_inputGrowsToFiveLines_data() {
            return [
                { tag: "one line", lines: 1 },
                { tag: "five lines", lines: 5 },
                { tag: "eight lines", lines: 8 },
            ]
        }
        function test_inputGrowsToFiveLines(data) {
            const screen = openWith([])
            const input = findChild(screen, "messageInput")
            const box = findChild(screen, "inputBox")
            const oneLine = box.height
            const lines = []
            for (let i = 1; i <= data.lines; ++i)
                lines.push("line " + i)
            input.forceActiveFocus()
            input.text = lines.join("\n")
            input.cursorPosition = input.length
            const shown = Math.min(data.lines, 5)
            const lineHeight = (input.implicitHeight - input.topPadding - input.bottomPadding) / data.lines
            tryVerify(function() { return Math.abs(box.height - (oneLine + (shown - 1) * lineHeight)) < 1 },
                      1000, shown + " lines of " + lineHeight + " in view")
            // Up to five lines the first one stays in view.
            if (data.lines <= 5)
                compare(findChild(screen, "inputFlick").contentY, 0)
        }
    }

    // Voice messages on the conversation screen: the recording bar instead of the input bar, the
    // long press on the microphone, the voice bubble's tap and its playing look.
    Component {
        id: scriptedVoice
        QtObject {
            property bool recording: false
            property int seconds: 0
            property string playingId: ""
            property int starts: 0
            property int stops: 0
            property var played: []
            function startRecording() { ++starts; recording = true }
            function stopRecording() { ++stops; recording = false }
            function playVoice(id) { played = played.concat([id]) }
        }
    }
    TestCase {
        name: "ChatScreenVoice"
        when: windowShown

        function openWith(rows) {
            const fake = createTemporaryObject(scriptedChat, root)
            fake.voice = createTemporaryObject(scriptedVoice, root)
            for (const r of rows)
                fake.messages.append(r)
            const screen = createTemporaryObject(scriptedChatScreen, root, { controller: fake })
            waitForRendering(screen)
            return screen
        }

        function test_recordingBarReplacesTheInputBar() {
            const screen = openWith([])
            const voice = screen.controller.voice
            const bar = findChild(screen, "recordingBar")
            verify(!bar.visible)
            verify(findChild(screen, "inputBox").visible)
            voice.recording = true
            voice.seconds = 3
            verify(bar.visible)
            // It covers the input bar: the text field underneath is out of reach.
            const box = findChild(screen, "inputBox")
            const inside = box.mapToItem(bar, box.width / 2, box.height / 2)
            verify(bar.contains(Qt.point(inside.x, inside.y)))
            compare(findChild(bar, "recordingSeconds").text, "录制中 3s")
            const send = findChild(bar, "recordingSendButton")
            compare(send.text, "发送")
            mouseClick(send)
            compare(voice.stops, 1)
            verify(!bar.visible)
        }

        function test_longPressOnTheMicrophoneRecords() {
            const screen = openWith([])
            const voice = screen.controller.voice
            const mic = findChild(screen, "micButton")
            verify(mic.visible)
            mousePress(mic)
            tryCompare(voice, "starts", 1)
            verify(findChild(screen, "recordingBar").visible)
            compare(voice.stops, 0)
            mouseRelease(mic)
            compare(voice.stops, 1)
            // A short tap records nothing.
            mouseClick(mic)
            compare(voice.starts, 1)
            compare(voice.stops, 1)
            // With text in the field the send button takes the microphone's place.
            findChild(screen, "messageInput").text = "hi"
            verify(!mic.visible)
        }

        function test_voiceBubbleTapAndPlayingLook() {
            const row = chatRows.row("v1", "🎤 语音消息", "voice")
            row.durationText = "3\""
            const screen = openWith([row])
            const list = findChild(screen, "messageList")
            tryVerify(function() { return findChild(list, "voiceBody") !== null })
            const body = findChild(list, "voiceBody")
            const icon = findChild(body, "voiceIcon")
            compare(icon.name, "play")
            verify(!body.playing)
            mouseClick(body)
            compare(screen.controller.voice.played, ["v1"])
            screen.controller.voice.playingId = "v1"
            compare(icon.name, "stop")
            verify(body.playing)
        }
    }

    // The picture preview over the window: fitted, zoomed with the wheel within its limits,
    // the broken-picture icon for what cannot be shown, closed by its round button; a tap on
    // a picture bubble opens it.
    Component { id: imagePreview; ImagePreview {} }
    TestCase {
        name: "PicturesAndPaste"
        when: windowShown
        readonly property url picture: Qt.resolvedUrl("../../assets/icon/app_icon_login.png")

        function open(url) {
            const preview = createTemporaryObject(imagePreview, root)
            preview.show(url, null)
            tryCompare(preview, "opened", true)
            return preview
        }

        function test_fitsZoomsAndCloses() {
            const preview = open(picture)
            tryCompare(preview, "status", RoundedImage.Ready)
            const shown = findChild(preview.contentItem, "previewPicture")
            // A square picture in a wide window: as high as the window, and square.
            compare(shown.height, root.height)
            compare(shown.width, shown.height)
            verify(!findChild(preview, "previewBroken").visible)
            verify(!findChild(preview, "previewProgress").visible)

            const flick = findChild(preview, "previewFlick")
            mouseWheel(flick, flick.width / 2, flick.height / 2, 0, 120)
            verify(preview.zoom > 1)
            for (let i = 0; i < 30; ++i)
                mouseWheel(flick, flick.width / 2, flick.height / 2, 0, 120)
            compare(preview.zoom, preview.maximumZoom)
            // Zoomed in, the picture can be dragged: the view pans.
            verify(flick.contentWidth > flick.width)
            for (let i = 0; i < 40; ++i)
                mouseWheel(flick, flick.width / 2, flick.height / 2, 0, -120)
            compare(preview.zoom, preview.minimumZoom)

            const close = findChild(preview, "previewClose")
            verify(close.x < 40 && close.y < 40)
            mouseClick(close)
            tryCompare(preview, "opened", false)
        }

        function test_brokenPicture_data() {
            return [
                { tag: "missing file", url: Qt.resolvedUrl("no-such-picture.png") },
                { tag: "no picture", url: "" },
            ]
        }
        function test_brokenPicture(data) {
            const preview = open(data.url)
            tryVerify(function() { return findChild(preview, "previewBroken").visible })
            verify(!findChild(preview, "previewProgress").visible)
        }

        // Ctrl+V in the input asks the attachments first; a picture taken from the clipboard
        // leaves the field as it was.
        function test_pasteGoesToTheAttachments() {
            const fake = createTemporaryObject(scriptedChat, root)
            const screen = createTemporaryObject(scriptedChatScreen, root, { controller: fake })
            waitForRendering(screen)
            const input = findChild(screen, "messageInput")
            input.forceActiveFocus()
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(fake.attachments.pastes, 1)
            compare(input.text, "")
        }

        function test_tapOnAPictureOpensIt() {
            const fake = createTemporaryObject(scriptedChat, root)
            fake.messages.append(chatRows.row("p", "📷 图片", "image"))
            const screen = createTemporaryObject(scriptedChatScreen, root, { controller: fake })
            waitForRendering(screen)
            const tap = findChild(screen, "pictureTap")
            verify(tap)
            mouseClick(tap)
            compare(fake.attachments.previews, 1)
            tryCompare(findChild(screen, "imagePreview"), "opened", true)
        }
    }
}
