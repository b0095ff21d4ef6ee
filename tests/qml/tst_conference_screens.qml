import QtQuick
import QtTest
import Oskel

// The video and the voice conference screens against the scripted conference engine (confRig:
// its clock drives the screens' counters and the close).
Item {
    id: root
    width: 900
    height: 700

    QtObject {
        id: fakeRouter
        property int pops: 0
        function isTop(item) { return true }
        function popRoute() { pops++ }
    }

    Component { id: videoScreen; ConferenceScreen { anchors.fill: parent; router: fakeRouter } }
    Component { id: voiceScreen; VoiceConferenceScreen { anchors.fill: parent; router: fakeRouter } }

    TestCase {
        name: "ConferenceScreens"
        when: windowShown

        function init() { fakeRouter.pops = 0 }
        function cleanup() { confRig.reset() }

        // Every visible descendant with the object name, in tree order.
        function visibleNamed(item, name) {
            let found = []
            const kids = item.children
            for (let i = 0; i < kids.length; ++i) {
                if (!kids[i].visible)
                    continue
                if (kids[i].objectName === name)
                    found.push(kids[i])
                found = found.concat(visibleNamed(kids[i], name))
            }
            return found
        }
        function texts(items) { return items.map(item => item.text) }
        function distinct(values) { return values.filter((v, i) => values.indexOf(v) === i).length }
        function open(component, video, participants) {
            confRig.start(video)
            const screen = createTemporaryObject(component, root)
            confRig.addParticipants(participants)
            waitForRendering(screen)
            return screen
        }

        // Four members: four tiles in two columns (local "我" first); a fifth switches to three.
        function test_videoGridByMemberCount() {
            const screen = open(videoScreen, true, 3)
            let tiles = visibleNamed(screen, "videoTile")
            compare(tiles.length, 4)
            compare(tiles.map(t => t.name), ["我", "Bob", "Carol", "Dave"])
            compare(distinct(tiles.map(t => t.x)), 2)
            fuzzyCompare(tiles[0].width / tiles[0].height, 0.75, 0.01)
            compare(findChild(screen, "memberCount").text, "4")
            compare(findChild(screen, "conferenceTitle").text, "Team")

            confRig.addParticipant("u-erin")
            waitForRendering(screen)
            tiles = visibleNamed(screen, "videoTile")
            compare(tiles.length, 5)
            compare(distinct(tiles.map(t => t.x)), 3)
            fuzzyCompare(tiles[0].width / tiles[0].height, 0.65, 0.01)
            compare(findChild(screen, "memberCount").text, "5")
        }

        // Alone: the local tile fills the area above the controls; with its camera off it shows
        // the letter avatar, and the muted pill while muted.
        function test_localTileAlone() {
            const screen = open(videoScreen, true, 0)
            const tile = visibleNamed(screen, "videoTile")[0]
            compare(tile.width, root.width)
            compare(tile.height, root.height - 120)
            verify(tile.mirrored)
            verify(!findChild(tile, "tileMuted").visible)
            mouseClick(findChild(findChild(screen, "muteButton"), "square"))
            mouseClick(findChild(findChild(screen, "cameraButton"), "square"))
            verify(findChild(tile, "tileMuted").visible)
            verify(findChild(tile, "tileAvatar").visible)
            verify(!findChild(tile, "tileVideo").visible)
            compare(findChild(tile, "avatarLetter").text, "我")
            compare(findChild(screen, "muteButton").label, "取消静音")
            compare(findChild(screen, "cameraButton").label, "开启摄像头")
        }

        // The duration runs in the top bar; hanging up shows the ended view with it, then closes.
        function test_videoEndedView() {
            const screen = open(videoScreen, true, 1)
            confRig.advance(2000)
            compare(findChild(screen, "conferenceDuration").text, "00:02")
            mouseClick(findChild(screen, "hangUpButton"))
            compare(confRig.state(), "ended")
            verify(findChild(screen, "endedView").visible)
            verify(!findChild(screen, "tileGrid").visible)
            compare(findChild(screen, "endedText").text, "会议已结束")
            compare(findChild(screen, "endedDuration").text, "00:02")
            confRig.advance(799)
            compare(fakeRouter.pops, 0)
            confRig.advance(1)
            compare(fakeRouter.pops, 1)
        }

        function test_voiceEndedView() {
            const screen = open(voiceScreen, false, 1)
            confRig.advance(3725 * 1000)
            compare(findChild(screen, "conferenceDuration").text, "01:02:05")
            mouseClick(findChild(screen, "hangUpButton"))
            verify(findChild(screen, "endedView").visible)
            compare(findChild(screen, "endedText").text, "语音会议已结束")
            compare(findChild(screen, "endedDuration").text, "01:02:05")
            confRig.advance(800)
            compare(fakeRouter.pops, 1)
        }

        // Remote cards always pulse and read "正在通话"; the local card stops pulsing and reads
        // "已静音" while muted.
        function test_voiceCardsPulseUnlessMuted() {
            const screen = open(voiceScreen, false, 3)
            let cards = visibleNamed(screen, "voiceCard")
            compare(cards.map(c => c.name), ["我", "Bob", "Carol", "Dave"])
            compare(distinct(cards.map(c => c.x)), 2)
            compare(cards.map(c => findChild(c, "pulseRings").visible), [true, true, true, true])
            compare(texts(cards.map(c => findChild(c, "cardStatus"))), ["正在通话", "正在通话", "正在通话", "正在通话"])

            const mute = findChild(screen, "muteButton")
            mouseClick(findChild(mute, "square"))
            verify(mute.active)
            compare(mute.label, "取消静音")
            cards = visibleNamed(screen, "voiceCard")
            compare(cards.map(c => findChild(c, "pulseRings").visible), [false, true, true, true])
            compare(texts(cards.map(c => findChild(c, "cardStatus"))), ["已静音", "正在通话", "正在通话", "正在通话"])
            compare(findChild(cards[0], "avatarLetter").text, "我")

            confRig.addParticipant("u-erin")
            waitForRendering(screen)
            compare(distinct(visibleNamed(screen, "voiceCard").map(c => c.x)), 3)
        }

        // The pulses run: a remote card's ring grows between two frames.
        function test_pulsesRun() {
            const screen = open(voiceScreen, false, 0)
            const first = screen.pulses[0]
            tryVerify(() => screen.pulses[0] !== first)
            verify(screen.pulses.every(v => v >= 0.85 && v <= 1.4))
        }

        function test_loudspeakerOnlyShowsANotice() {
            const screen = open(voiceScreen, false, 1)
            const speaker = findChild(screen, "speakerButton")
            mouseClick(findChild(speaker, "square"))
            const notice = findChild(screen, "toast")
            verify(notice.visible)
            compare(notice.text, "扬声器模式已开启")
            verify(!speaker.active)
            tryCompare(notice, "visible", false, 3000)
        }

        // With the connection lost: "重新加入" rejoins and the overlay goes; "离开会议" leaves.
        function test_connectionLostOverlay_data() {
            return [{ tag: "video", component: videoScreen, video: true },
                    { tag: "voice", component: voiceScreen, video: false }]
        }
        function test_connectionLostOverlay(data) {
            const screen = open(data.component, data.video, 1)
            const overlay = findChild(screen, "connectionLostOverlay")
            verify(!overlay.visible)
            confRig.loseConnection()
            verify(overlay.visible)
            mouseClick(findChild(overlay, "rejoinButton"))
            tryCompare(overlay, "visible", false)
            compare(confRig.state(), "active")

            confRig.addParticipant("u-bob")
            confRig.loseConnection()
            verify(overlay.visible)
            mouseClick(findChild(overlay, "leaveButton"))
            compare(confRig.state(), "ended")
            verify(findChild(screen, "endedView").visible)
        }
    }
}
