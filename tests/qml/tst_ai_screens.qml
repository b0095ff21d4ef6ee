import QtQuick
import QtQuick.Controls
import QtTest
import Oskel

// The AI screens against the fake AI service (aiRig): the cards and their counts, the list and
// its deletes, the conversation with its key dialog, failure dialog and key replacement.
Item {
    id: root
    width: 800
    height: 1000 // all eight cards in view

    // What the screens ask of the application frame: a stack of pages made over the root.
    QtObject {
        id: fakeRouter
        property var pages: []
        property var names: []
        function pushRoute(name, component, properties) {
            const page = component.createObject(root, properties)
            page.anchors.fill = root
            pages = pages.concat([page])
            names = names.concat([name])
            return page
        }
        function popRoute() {
            const page = pages[pages.length - 1]
            pages = pages.slice(0, -1)
            names = names.slice(0, -1)
            page.destroy()
        }
        function top() { return pages[pages.length - 1] }
        function clear() {
            while (pages.length > 0)
                popRoute()
        }
    }

    Component { id: selectScreen; AIModelSelectScreen { anchors.fill: parent; router: fakeRouter } }
    Component { id: chatScreen; AIChatDetailScreen { anchors.fill: parent; serviceId: "deepseek"; router: fakeRouter } }
    Component { id: homeScreen; HomeScreen { anchors.fill: parent; router: fakeRouter } }

    TestCase {
        name: "AIScreens"
        when: windowShown

        function init() { aiRig.reset() }
        function cleanup() { fakeRouter.clear() }

        function card(screen, id) {
            const list = findChild(screen, "serviceList")
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                if (item && item.serviceId === id)
                    return item
            }
            return null
        }
        function openChat(id) {
            const screen = createTemporaryObject(chatScreen, root, id ? { serviceId: id } : {})
            waitForRendering(screen)
            return screen
        }
        function type(screen, text) {
            const input = findChild(screen, "messageInput")
            input.forceActiveFocus()
            input.text = text
            return input
        }
        function bubbles(screen) {
            const model = findChild(screen, "messageList").model
            const out = []
            for (let i = 0; i < model.count; ++i)
                out.push(model.get(i, "content"))
            return out
        }

        function test_homeEntryOpensTheSelection() {
            const home = createTemporaryObject(homeScreen, root)
            waitForRendering(home)
            mouseClick(findChild(home, "aiEntry"))
            compare(fakeRouter.names, ["/ai"])
            const screen = fakeRouter.top()
            compare(findChild(screen, "screenTitle").text, "AI 助手")
        }

        function test_cardsCountAndReturnAfterADelete() {
            aiRig.addConversation("deepseek", "c1", "first")
            aiRig.addConversation("deepseek", "c2", "second")
            aiRig.addConversation("deepseek", "c3", "third")
            const screen = createTemporaryObject(selectScreen, root)
            waitForRendering(screen)
            compare(findChild(screen, "serviceList").count, 8)
            const deepseek = card(screen, "deepseek")
            tryCompare(findChild(deepseek, "countBadge"), "visible", true)
            compare(findChild(deepseek, "countText").text, "3")
            verify(!findChild(card(screen, "claude"), "countBadge").visible)

            mouseClick(deepseek)
            compare(fakeRouter.names, ["/ai/conversations"])
            const list = fakeRouter.top()
            compare(findChild(list, "screenTitle").text, "DeepSeek 对话")
            const rows = findChild(list, "conversationList")
            tryCompare(rows, "count", 3)
            waitForRendering(list)
            mouseClick(findChild(rows.itemAtIndex(0), "deleteButton"))
            tryCompare(rows, "count", 2)
            compare(aiRig.conversationCount("deepseek"), 2)
            mouseClick(findChild(list, "backButton"))
            tryCompare(findChild(deepseek, "countText"), "text", "2")
        }

        function test_emptyListAndTheAddButton() {
            const screen = createTemporaryObject(selectScreen, root)
            waitForRendering(screen)
            mouseClick(card(screen, "qwen"))
            const list = fakeRouter.top()
            tryCompare(findChild(list, "emptyText"), "visible", true)
            compare(findChild(list, "emptyText").text, "没有历史对话")
            mouseClick(findChild(list, "addButton"))
            compare(fakeRouter.names, ["/ai/conversations", "/ai/chat"])
            compare(findChild(fakeRouter.top(), "screenTitle").text, "🟣 Qwen")
        }

        function test_cardMenuReplacesTheKey() {
            aiRig.setKey("claude", "sk-ant-wrong")
            const screen = createTemporaryObject(selectScreen, root)
            waitForRendering(screen)
            mouseClick(card(screen, "claude"), 20, 20, Qt.RightButton)
            const menu = findChild(screen, "cardMenu")
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu, "replaceKeyEntry"))
            const dialog = findChild(screen, "aiKeyDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.titleText, "输入 Claude API Key")
            const field = findChild(dialog, "aiKeyField")
            compare(field.echoMode, TextInput.Password)
            compare(field.placeholderText, "sk-ant-...")
            field.text = " sk-ant-right "
            mouseClick(findChild(dialog, "acceptButton"))
            tryVerify(function() { return aiRig.key("claude") === "sk-ant-right" })
            compare(fakeRouter.names, []) // the menu did not open the list
        }

        function test_noKeyAsksAndKeepsTheText() {
            aiRig.replyWith("hi")
            const screen = openChat("grok")
            compare(findChild(screen, "screenTitle").text, "⚫ Grok")
            const input = type(screen, "hello")
            compare(input.placeholderText, "输入消息...")
            mouseClick(findChild(screen, "sendButton"))
            const dialog = findChild(screen, "aiKeyDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.titleText, "输入 Grok API Key")
            compare(input.text, "hello")
            compare(aiRig.requestCount(), 0)
            findChild(dialog, "aiKeyField").text = "xai-key"
            mouseClick(findChild(dialog, "acceptButton"))
            tryCompare(dialog, "visible", false)
            tryVerify(function() { return aiRig.key("grok") === "xai-key" })
            compare(input.text, "hello")
            compare(aiRig.requestCount(), 0)
            mouseClick(findChild(screen, "sendButton"))
            tryCompare(input, "text", "")
            tryVerify(function() { return bubbles(screen).length === 2 })
            compare(bubbles(screen), ["hello", "hi"])
            compare(aiRig.lastAuthorization(), "Bearer xai-key")
        }

        function test_enterBreaksTheLineCtrlEnterSends() {
            aiRig.setKey("deepseek", "sk-deep")
            aiRig.hold()
            const screen = openChat()
            const input = type(screen, "")
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_B)
            compare(input.text, "a\nb")
            compare(aiRig.requestCount(), 0)
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            tryCompare(input, "text", "")
            tryVerify(function() { return aiRig.requestCount() === 1 })
            const bar = findChild(screen, "loadingBar")
            verify(bar.visible)
            // While the reply is awaited nothing more is sent.
            input.text = "more"
            mouseClick(findChild(screen, "sendButton"))
            compare(input.text, "more")
            verify(aiRig.release("## Reply\n\n- item\n\n```\ncode\n```\n"))
            tryCompare(bar, "visible", false)
            compare(bubbles(screen), ["a\nb", "## Reply\n\n- item\n\n```\ncode\n```\n"])
            compare(aiRig.requestCount(), 1)
        }

        function test_refusedKeyOffersItsReplacement_data() {
            return [
                { tag: "401", status: 401, text: "API Key 无效或已过期，请检查后重新输入", offered: true },
                { tag: "500", status: 500, text: "DeepSeek 服务器内部错误，请稍后再试", offered: false },
            ]
        }
        function test_refusedKeyOffersItsReplacement(data) {
            aiRig.setKey("deepseek", "sk-wrong")
            aiRig.failWith(data.status)
            const screen = openChat()
            type(screen, "question")
            mouseClick(findChild(screen, "sendButton"))
            const failure = findChild(screen, "aiFailureDialog")
            tryCompare(failure, "opened", true)
            compare(failure.titleText, "请求失败")
            compare(findChild(failure, "failureText").text, data.text)
            compare(findChild(failure, "consoleLabel").text, "DeepSeek 官方平台：")
            const console = findChild(failure, "consoleUrl")
            verify(console.text.length > 0)
            verify(console.font.underline)
            verify(console.selectByMouse)
            compare(console.color, Qt.color("#4D6BFE"))
            const replace = findChild(failure, "cancelButton")
            compare(replace.visible, data.offered)
            compare(bubbles(screen), ["question"])
            if (!data.offered) {
                mouseClick(findChild(failure, "acceptButton"))
                tryCompare(failure, "visible", false)
                return
            }
            compare(replace.text, "更换 API Key")
            mouseClick(replace)
            const dialog = findChild(screen, "aiKeyDialog")
            tryCompare(dialog, "opened", true)
            findChild(dialog, "aiKeyField").text = "sk-right"
            mouseClick(findChild(dialog, "acceptButton"))
            tryVerify(function() { return aiRig.key("deepseek") === "sk-right" })
            aiRig.replyWith("welcome")
            type(screen, "again")
            mouseClick(findChild(screen, "sendButton"))
            tryVerify(function() { return bubbles(screen).length === 3 })
            compare(aiRig.lastAuthorization(), "Bearer sk-right")
        }
    }
}
