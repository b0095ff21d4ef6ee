import QtQuick
import QtQuick.Controls
import QtTest
import Oskel

// The safety-number view and the key-change notice over a scripted controller, and the chat
// screen's way to them.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: scriptedSafety
        QtObject {
            property string peerId: "u-bob"
            property string peerName: "bob"
            property string number: "085155379918240554021214572766615289898873159807779061095418"
            property var groups: ["08515", "53799", "18240", "55402", "12145", "72766",
                                  "61528", "98988", "73159", "80777", "90610", "95418"]
            property bool verified: false
            property bool keyChanged: false
            property int opened: 0
            function viewOpened() { opened++; keyChanged = false }
        }
    }
    Component { id: view; SafetyNumberView {} }
    Component { id: notice; SafetyChangeNotice { width: 400 } }
    Component { id: chatScreen; ChatScreen { anchors.fill: parent; chatId: "u-bob" } }

    TestCase {
        name: "SafetyNumberView"
        when: windowShown

        function openView(props) {
            const fake = createTemporaryObject(scriptedSafety, root, props || {})
            const shown = createTemporaryObject(view, root, { controller: fake })
            shown.open()
            tryCompare(shown, "opened", true)
            waitForRendering(shown.contentItem)
            return { fake: fake, view: shown }
        }

        function groupTexts(item) {
            const grid = findChild(item, "safetyGroups")
            const texts = []
            for (let i = 0; i < grid.children.length; ++i)
                if (grid.children[i].objectName === "safetyGroup")
                    texts.push(grid.children[i].text)
            return texts
        }

        function test_numberInGroupsOfFiveWithItsQrCode() {
            const o = openView()
            compare(groupTexts(o.view.contentItem), o.fake.groups)
            const qr = findChild(o.view.contentItem, "safetyQrCode")
            compare(qr.text, o.fake.number)
            verify(qr.modules >= 21) // a real code, version 1 or larger
            verify(!findChild(o.view.contentItem, "safetyUnknown").visible)
            compare(o.fake.opened, 1)
        }

        function test_toggleKeepsTheMark_data() {
            return [{ tag: "unverified to verified", from: false }, { tag: "verified to unverified", from: true }]
        }
        function test_toggleKeepsTheMark(data) {
            const o = openView({ verified: data.from })
            const toggle = findChild(o.view.contentItem, "verifiedToggle")
            compare(toggle.checked, data.from)
            mouseClick(toggle)
            compare(o.fake.verified, !data.from)
        }

        function test_unknownKeyShowsNoNumber() {
            const o = openView({ number: "", groups: [] })
            verify(findChild(o.view.contentItem, "safetyUnknown").visible)
            verify(!findChild(o.view.contentItem, "safetyGroups").visible)
            verify(!findChild(o.view.contentItem, "verifiedToggle").enabled)
        }
    }

    TestCase {
        name: "SafetyChangeNotice"
        when: windowShown

        function test_shownWhileTheChangeIsUnseenAndLinksToTheView() {
            const fake = createTemporaryObject(scriptedSafety, root)
            const line = createTemporaryObject(notice, root, { controller: fake })
            verify(!line.visible)
            compare(line.implicitHeight, 0)
            fake.keyChanged = true
            verify(line.visible)
            const spy = createTemporaryObject(signalSpyComponent, root, { target: line, signalName: "openRequested" })
            mouseClick(findChild(line, "safetyNoticeLink"))
            compare(spy.count, 1)
        }

        Component { id: signalSpyComponent; SignalSpy {} }
    }

    TestCase {
        name: "ChatScreenSafety"
        when: windowShown

        function test_headerButtonOpensTheViewForContactsOnly() {
            const fake = createTemporaryObject(scriptedSafety, root, { keyChanged: true })
            const screen = createTemporaryObject(chatScreen, root, { safety: fake })
            waitForRendering(screen)
            const button = findChild(screen, "safetyButton")
            verify(button.visible)
            mouseClick(button)
            const shown = findChild(screen, "safetyNumberView")
            tryCompare(shown, "opened", true)
            compare(fake.opened, 1)
            verify(!fake.keyChanged) // seen: the notice goes
            shown.close()

            const group = createTemporaryObject(chatScreen, root, { chatId: "no-such-group", isGroup: true })
            verify(group.safety === null)
            verify(!findChild(group, "safetyButton").visible)
        }

        function test_realControllerOfAContact() {
            const screen = createTemporaryObject(chatScreen, root)
            verify(screen.safety !== null)
            compare(screen.safety.peerName, "bob")
            compare(screen.safety.number, "") // no session, no keys: nothing to compare yet
        }
    }
}
