import QtQuick
import QtQuick.Controls
import QtTest
import Oskel

// The call screen, the call banner and the call entry points against the scripted call engine
// (callRig: its clock drives the screens' counters and the close).
Item {
    id: root
    width: 800
    height: 600

    // What the screens ask of the application frame.
    QtObject {
        id: fakeRouter
        property int opened: 0
        property int pops: 0
        function openCallScreen() { opened++; return page }
        function isTop(item) { return true }
        function popRoute() { pops++ }
        function pushRoute(name, component, properties) { return null }
    }
    QtObject {
        id: page
        signal gone()
    }

    Component { id: callScreen; CallScreen { anchors.fill: parent; router: fakeRouter } }
    Component {
        id: banner
        CallBanner {
            anchors.fill: parent
            Rectangle { objectName: "bannerContent"; anchors.fill: parent; color: "white" }
        }
    }
    Component { id: chatScreen; ChatScreen { anchors.fill: parent; chatId: "u-bob"; router: fakeRouter } }
    Component { id: groupScreen; ChatScreen { anchors.fill: parent; chatId: "g-none"; isGroup: true } }
    Component { id: homeScreen; HomeScreen { anchors.fill: parent; router: fakeRouter } }

    TestCase {
        name: "Calls"
        when: windowShown

        function init() {
            fakeRouter.opened = 0
            fakeRouter.pops = 0
        }
        function cleanup() { callRig.reset() }

        function visibleText(item, name) {
            const child = findChild(item, name)
            verify(child, name)
            return child.visible ? child.text : null
        }

        function test_incomingAcceptedThenConnected() {
            callRig.ring("u-bob", false)
            const screen = createTemporaryObject(callScreen, root)
            waitForRendering(screen)
            verify(findChild(screen, "incomingActions").visible)
            compare(visibleText(screen, "incomingLabel"), "来电")
            compare(visibleText(screen, "callName"), "bob")
            verify(!findChild(screen, "callControls").visible)

            mouseClick(findChild(screen, "acceptButton"))
            tryCompare(findChild(screen, "callStatus"), "text", "连接中...")
            verify(!findChild(screen, "incomingActions").visible)
            verify(!findChild(screen, "voiceDuration").visible)
            verify(findChild(screen, "speakerButton").visible)
            verify(!findChild(screen, "cameraButton").visible)
            verify(!findChild(screen, "switchCameraPill").visible)

            callRig.iceConnected()
            compare(visibleText(screen, "callStatus"), "通话中")
            compare(visibleText(screen, "voiceDuration"), "00:00")
            callRig.advance(2000)
            compare(visibleText(screen, "voiceDuration"), "00:02")
        }

        function test_declineRejectsTheCall() {
            callRig.ring("u-bob", true)
            const screen = createTemporaryObject(callScreen, root)
            waitForRendering(screen)
            mouseClick(findChild(screen, "declineButton"))
            compare(callRig.state(), "ended")
            verify(findChild(screen, "endedView").visible)
        }

        // Only the two videos and the controls; the preview is 120 by 170 at 16 from the corner.
        function test_videoCallShowsNoName() {
            callRig.dial("bob", true)
            const screen = createTemporaryObject(callScreen, root)
            waitForRendering(screen)
            verify(!findChild(screen, "partyView").visible)
            verify(findChild(screen, "remoteVideo").visible)
            const preview = findChild(screen, "localPreview")
            verify(preview.visible)
            compare(preview.width, 120)
            compare(preview.height, 170)
            compare(preview.x, root.width - 16 - 120)
            compare(preview.y, 16)
            verify(findChild(screen, "cameraButton").visible)
            verify(!findChild(screen, "speakerButton").visible)
            verify(findChild(screen, "switchCameraPill").visible)

            const mute = findChild(screen, "muteButton")
            compare(mute.label, "静音")
            verify(!mute.active)
            mouseClick(findChild(mute, "square"))
            compare(mute.label, "取消静音")
            verify(mute.active)
            const camera = findChild(screen, "cameraButton")
            mouseClick(findChild(camera, "square"))
            compare(camera.label, "开启摄像头")
        }

        // Hanging up: "通话已结束" with the name for 800 ms, then the screen closes.
        function test_hangUpClosesAfter800ms() {
            callRig.dial("bob", false)
            callRig.connectCall()
            const screen = createTemporaryObject(callScreen, root)
            waitForRendering(screen)
            mouseClick(findChild(screen, "hangUpButton"))
            verify(findChild(screen, "endedView").visible)
            compare(visibleText(screen, "endedText"), "通话已结束")
            callRig.advance(799)
            compare(fakeRouter.pops, 0)
            callRig.advance(1)
            compare(fakeRouter.pops, 1)
        }

        function test_letterAvatarOfAnEmptyName() {
            callRig.dial("", false)
            const screen = createTemporaryObject(callScreen, root)
            waitForRendering(screen)
            compare(findChild(screen, "avatarLetter").text, "?")
            verify(findChild(screen, "letterAvatar").visible) // the picture's host does not answer
        }

        // Slides in while a call rings and the call screen is not visible; a click asks for it.
        function test_bannerSlidesInAndOpensTheCall() {
            const frame = createTemporaryObject(banner, root, { callScreenVisible: false })
            const tile = findChild(frame, "bannerTile")
            verify(!tile.visible)
            callRig.dial("bob", true)
            tryCompare(tile, "visible", true)
            tryCompare(tile, "y", 8)
            compare(findChild(frame, "bannerTitle").text, "bob")
            compare(findChild(frame, "bannerState").text, "呼叫中...")
            compare(findChild(frame, "bannerIcon").name, "videocam")
            compare(findChild(frame, "bannerPill").text, "返回通话")

            callRig.connectCall()
            compare(findChild(frame, "bannerState").text, "通话中 · 00:00")
            callRig.advance(7000)
            compare(findChild(frame, "bannerState").text, "通话中 · 00:07")

            const spy = createTemporaryObject(signalSpy, root, { target: frame, signalName: "openCall" })
            mouseClick(findChild(frame, "bannerArea"))
            compare(spy.count, 1)
            frame.callScreenVisible = true
            tryCompare(tile, "visible", false)
            frame.callScreenVisible = false
            tryCompare(tile, "y", 8)
            compare(findChild(frame, "bannerState").text, "通话中 · 00:00")
        }

        function test_chatHeaderCallButtons() {
            const screen = createTemporaryObject(chatScreen, root)
            waitForRendering(screen)
            const voice = findChild(screen, "voiceCallButton")
            const video = findChild(screen, "videoCallButton")
            verify(voice.visible)
            verify(video.visible)
            const toast = findChild(screen, "toast")

            callRig.setDevices(false, true)
            mouseClick(voice)
            tryCompare(toast, "text", "需要麦克风权限进行通话")
            callRig.setDevices(true, false)
            mouseClick(video)
            tryCompare(toast, "text", "需要摄像头权限进行视频通话")
            compare(callRig.state(), "idle")
            compare(fakeRouter.opened, 0)

            mouseClick(voice)
            compare(fakeRouter.opened, 1)
            compare(callRig.state(), "ringing")
        }

        function test_noCallButtonsForAGroup() {
            const screen = createTemporaryObject(groupScreen, root)
            waitForRendering(screen)
            verify(!findChild(screen, "voiceCallButton").visible)
            verify(!findChild(screen, "videoCallButton").visible)
        }

        // Escape leaves the call screen.
        function test_escapeLeavesTheCallScreen() {
            callRig.dial("bob", false)
            const screen = createTemporaryObject(callScreen, root)
            waitForRendering(screen)
            keyClick(Qt.Key_Escape)
            compare(fakeRouter.pops, 1)
        }

        // After its first frame the home screen watches for incoming calls: one opens the call
        // screen, a second ringing notification nothing more; a closed call screen re-arms it.
        function test_homeOpensTheCallScreenOnce() {
            const screen = createTemporaryObject(homeScreen, root)
            waitForRendering(screen)
            tryCompare(screen.callWatch, "watching", true)
            callRig.ring("u-bob", false)
            compare(fakeRouter.opened, 1)
            callRig.ring("u-bob", true)
            compare(fakeRouter.opened, 1)
            page.gone()
            compare(screen.callWatch.callScreenShown, false)
        }
    }

    Component { id: signalSpy; SignalSpy {} }
}
