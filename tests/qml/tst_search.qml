import QtQuick
import QtQuick.Controls
import QtTest
import Oskel

// The home screen's search field over a stored history (historyRig): what is typed lists the
// messages found with the match highlighted, and choosing one opens its conversation at it.
Item {
    id: root
    width: 1000
    height: 800

    QtObject {
        id: fakeRouter
        property var pages: []
        function pushRoute(name, component, properties) {
            const page = component.createObject(root, properties)
            page.anchors.fill = root
            pages = pages.concat([page])
            return page
        }
    }

    Component { id: homeScreen; HomeScreen { anchors.fill: parent; router: fakeRouter } }

    TestCase {
        name: "HomeSearch"
        when: windowShown

        function test_resultOpensTheConversationAtTheMessage() {
            // 60 messages, the one looked for among the oldest (out of view when the chat opens).
            const texts = []
            for (let i = 0; i < 60; ++i)
                texts.push(i === 5 ? "明天在老桥见 meet at the old bridge" : "周末愉快 " + i)
            const ids = historyRig.storeConversation("u-bob", texts)
            const screen = createTemporaryObject(homeScreen, root)
            waitForRendering(screen)
            findChild(screen, "homeSearch").forceActiveFocus()
            keyClick(Qt.Key_O)
            keyClick(Qt.Key_L)
            const list = findChild(screen, "searchResultList")
            tryCompare(list, "count", 1)
            tryVerify(function() { return list.itemAtIndex(0) !== null })
            const row = list.itemAtIndex(0)
            compare(row.conversationName, "bob")
            verify(findChild(row, "searchSnippet").text.indexOf(">ol</font></b>d bridge") > 0,
                   findChild(row, "searchSnippet").text)
            waitForRendering(list)
            mouseClick(row)
            tryCompare(fakeRouter.pages, "length", 1)
            const page = fakeRouter.pages[0]
            compare(page.chatId, "u-bob")
            const messages = findChild(page, "messageList")
            tryVerify(function() {
                const at = messages.indexAt(messages.width / 2, messages.contentY + messages.height / 2)
                return at >= 0 && page.controller.messages.get(at, "messageId") === ids[5]
            }, 5000, "the chosen message is in the middle of the list")
            page.destroy()
        }
    }
}
