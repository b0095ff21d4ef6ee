import QtQuick

// Stands in for the conference screens while they are not part of the module: what the frame
// and the home screen rely on of them (the router given, gone() when it goes, Escape leaves, and
// it closes itself 800 ms after the conference ended) and the group name and member count.
Item {
    id: page
    objectName: "conferenceScreenStub"
    property var router
    readonly property var engine: app.conferences ? app.conferences.engine : null
    signal gone()

    focus: true
    Keys.onEscapePressed: if (router) router.popRoute()
    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: gone()

    Connections {
        target: page.engine
        function onChanged() {
            // ConferenceState: 0 idle, 4 ended.
            const state = page.engine.conferenceState
            if (state === 0 || state === 4)
                closeTimer.start()
        }
    }
    Timer {
        id: closeTimer
        interval: 800
        onTriggered: if (page.router && page.router.isTop(page)) page.router.popRoute()
    }

    Rectangle { anchors.fill: parent; color: "#1A1A2E" }
    Text {
        anchors.centerIn: parent
        color: "white"
        font.pixelSize: 20
        text: page.engine ? page.engine.groupName + " · " + (page.engine.participantIds.length + 1) : ""
    }
}
