import QtQuick
import QtTest
import Oskel

// A conversation asked for from outside the home screen (a click on a desktop notification):
// the home screen opens it through its router, and asking again for the one already open opens
// nothing more.
Item {
    id: root
    width: 1200
    height: 800

    Component { id: homeScreen; HomeScreen { anchors.fill: parent } }
    // The frame's pushRoute/popRoute, keeping the pages in a list.
    Component {
        id: router
        QtObject {
            property var pages: []
            function pushRoute(name, component, properties) {
                const page = component.createObject(root, properties)
                pages = pages.concat([page])
                return page
            }
            function popRoute() {
                const page = pages[pages.length - 1]
                pages = pages.slice(0, -1)
                page.destroy()
            }
        }
    }

    TestCase {
        name: "ConversationRequest"
        when: windowShown

        function test_requestedConversationOpensOnce() {
            const frame = createTemporaryObject(router, root)
            const screen = createTemporaryObject(homeScreen, root, { router: frame })
            app.navigator.openConversation("u-bob", false)
            compare(frame.pages.length, 1)
            compare(frame.pages[0].chatId, "u-bob")
            compare(frame.pages[0].isGroup, false)
            const page = frame.pages[0]
            compare(screen.openPage, page)
            app.navigator.openConversation("u-bob", false)
            compare(frame.pages.length, 1)
            verify(frame.pages[0] === page, "the open conversation stays as it is")
            frame.pages[0].close()
            compare(frame.pages.length, 0)
            compare(screen.openPage, null)
        }
    }
}
