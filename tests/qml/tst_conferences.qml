import QtQuick
import QtQuick.Controls
import QtTest
import Oskel

// The home screen's conference entry points and the call banner for a running conference,
// against the scripted conference engine (confRig).
Item {
    id: root
    width: 800
    height: 600

    // What the home screen asks of the application frame.
    QtObject {
        id: fakeRouter
        property var opened: [] // the modes of the conference screens asked for
        function openConferenceScreen(video) { opened = opened.concat([video]); return page }
        function openCallScreen() { return null }
        function pushRoute(name, component, properties) { return null }
    }
    QtObject {
        id: page
        signal gone()
    }

    Component { id: homeScreen; HomeScreen { anchors.fill: parent; router: fakeRouter } }
    Component {
        id: groupTile
        ContactTile {
            width: 600
            index: 0; userId: "group-1"; username: "Team"; initial: ""; avatarUrl: ""
            online: false; subtitle: "5位成员"; unread: 0; fallbackIcon: "group"
        }
    }
    Component {
        id: banner
        CallBanner {
            anchors.fill: parent
            Rectangle { anchors.fill: parent; color: "white" }
        }
    }
    Component { id: signalSpy; SignalSpy {} }

    TestCase {
        name: "ConferenceEntry"
        when: windowShown

        function init() { fakeRouter.opened = [] }
        function cleanup() { confRig.reset() }

        // The home screen, watching the conference engine after the call engine.
        function openHome() {
            const screen = createTemporaryObject(homeScreen, root)
            waitForRendering(screen)
            tryCompare(screen.callWatch, "watching", true)
            tryCompare(screen.confWatch, "watching", true)
            return screen
        }

        function test_invitationDialogDeclined_data() {
            return [
                { tag: "voice", video: false, title: "语音会议邀请", icon: "mic", body: "Bob 邀请你加入 \"Team\" 的语音会议" },
                { tag: "video", video: true, title: "视频会议邀请", icon: "videocam", body: "Bob 邀请你加入 \"Team\" 的视频会议" },
            ]
        }
        function test_invitationDialogDeclined(data) {
            const screen = openHome()
            const dialog = findChild(screen, "conferenceInviteDialog")
            confRig.invite("u-bob", "Team", data.video)
            tryCompare(dialog, "opened", true)
            compare(dialog.titleText, data.title)
            compare(dialog.titleIcon, data.icon)
            compare(dialog.bodyText, data.body)
            const decline = findChild(dialog, "cancelButton")
            compare(decline.text, "拒绝")
            compare(decline.contentItem.color, Theme.error)
            compare(findChild(dialog, "acceptButton").text, "加入")

            mouseClick(root, 5, 5) // outside the dialog
            verify(dialog.opened)
            keyClick(Qt.Key_Escape)
            verify(dialog.opened)

            mouseClick(decline)
            tryCompare(dialog, "visible", false)
            compare(confRig.state(), "idle")
            compare(fakeRouter.opened, [])
        }

        // "加入" joins and opens the screen of the mode; its closing clears the flag, and a later
        // invitation brings the dialog up again.
        function test_joinOpensTheConferenceScreen_data() {
            return [{ tag: "voice", video: false }, { tag: "video", video: true }]
        }
        function test_joinOpensTheConferenceScreen(data) {
            const screen = openHome()
            const dialog = findChild(screen, "conferenceInviteDialog")
            confRig.invite("u-bob", "Team", data.video)
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "acceptButton"))
            tryCompare(dialog, "visible", false)
            compare(fakeRouter.opened, [data.video])
            verify(screen.confWatch.conferenceScreenShown)
            tryVerify(function() { return confRig.state() === "active" })

            confRig.reset()
            page.gone()
            verify(!screen.confWatch.conferenceScreenShown)
            confRig.invite("u-carol", "Team", data.video)
            tryCompare(dialog, "opened", true)
        }

        // No dialog while a conference screen the home screen opened is up.
        function test_noDialogOverAConferenceScreen() {
            const screen = openHome()
            screen.confWatch.conferenceScreenShown = true
            confRig.invite("u-bob", "Team", true)
            wait(0)
            verify(!findChild(screen, "conferenceInviteDialog").visible)
        }

        // A group tile's microphone and video-camera buttons start the conference of their mode
        // (not opening the conversation); a contact tile has none.
        function test_tileButtons_data() {
            return [{ tag: "microphone", button: "voiceConferenceButton", video: false },
                    { tag: "video camera", button: "videoConferenceButton", video: true }]
        }
        function test_tileButtons(data) {
            const tile = createTemporaryObject(groupTile, root, { conferenceButtons: true })
            const starts = createTemporaryObject(signalSpy, root, { target: tile, signalName: "startConference" })
            const opens = createTemporaryObject(signalSpy, root, { target: tile, signalName: "open" })
            const button = findChild(tile, data.button)
            verify(button.visible)
            compare(button.width, 38)
            mouseClick(button)
            compare(starts.count, 1)
            compare(starts.signalArguments[0][0], data.video)
            compare(opens.count, 0)
            mouseClick(tile, 100, tile.height / 2)
            compare(opens.count, 1)

            const contact = createTemporaryObject(groupTile, root, { conferenceButtons: false })
            verify(!findChild(contact, data.button))
        }

        // The home screen's tile start: the conference runs and its screen is asked for.
        function test_homeStartsAConference() {
            const screen = openHome()
            screen.confWatch.startConference("group-1", "Team", false)
            compare(fakeRouter.opened, [false])
            tryVerify(function() { return confRig.state() === "active" })
        }

        // The banner shows a running conference while no conference screen is on top; a click
        // asks for its screen.
        function test_bannerShowsTheConference() {
            const frame = createTemporaryObject(banner, root, { conferenceScreenVisible: true })
            const tile = findChild(frame, "bannerTile")
            confRig.start(true)
            verify(!tile.visible)
            frame.conferenceScreenVisible = false
            tryCompare(tile, "y", 8)
            compare(findChild(frame, "bannerTitle").text, "Team")
            compare(findChild(frame, "bannerState").text, "会议中 · 00:00")
            compare(findChild(frame, "bannerIcon").name, "videocam")
            compare(findChild(frame, "bannerPill").text, "返回会议")
            callRig.advance(3000)
            compare(findChild(frame, "bannerState").text, "会议中 · 00:03")

            const calls = createTemporaryObject(signalSpy, root, { target: frame, signalName: "openCall" })
            const conferences = createTemporaryObject(signalSpy, root, { target: frame, signalName: "openConference" })
            mouseClick(findChild(frame, "bannerArea"))
            compare(conferences.count, 1)
            compare(conferences.signalArguments[0][0], true)
            compare(calls.count, 0)
            confRig.reset()
            tryCompare(tile, "visible", false)
        }
    }
}
