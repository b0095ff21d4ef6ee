import QtQuick
import Oskel

// Around the navigator's content: while a call rings, connects or is connected and the call
// screen is not the visible route, a green strip slides in over the top edge (300 ms, ease-out)
// with the call's type, title, state and its own seconds; a click reopens the call screen. A
// running conference shows likewise while no conference screen is the visible route, and a
// click reopens its screen.
Item {
    id: banner
    objectName: "callBanner"
    default property alias content: holder.data
    property bool callScreenVisible: false
    property bool conferenceScreenVisible: false
    property var controller: app.calls ? app.calls.createBannerController(banner) : null
    // 0: above the top edge, 1: in place.
    property real progress: controller && controller.shown ? 1 : 0
    readonly property bool tileShown: progress > 0
    signal openCall()
    signal openConference(bool video)

    Behavior on progress { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
    Binding {
        target: banner.controller
        property: "callScreenVisible"
        value: banner.callScreenVisible
        when: banner.controller !== null
    }
    Binding {
        target: banner.controller
        property: "conferenceScreenVisible"
        value: banner.conferenceScreenVisible
        when: banner.controller !== null
    }
    Binding {
        target: banner.controller
        property: "conferences"
        value: app.conferences ? app.conferences.engine : null
        when: banner.controller !== null
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Item {
        id: tile
        objectName: "bannerTile"
        readonly property int inset: 8
        x: 12
        width: parent.width - 24
        height: 64
        y: -height + banner.progress * (height + inset)
        z: 100
        visible: banner.tileShown

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.leftMargin: 1
            anchors.rightMargin: -1
            anchors.bottomMargin: -3
            radius: 16
            color: Qt.rgba(0, 0, 0, 0.22)
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "#16A34A"
            Row {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Icon {
                    objectName: "bannerIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: !banner.controller ? "phone"
                          : banner.controller.isVideo ? "videocam" : banner.controller.isConference ? "mic" : "phone"
                    color: "white"
                    size: 24
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        objectName: "bannerTitle"
                        text: banner.controller ? banner.controller.title : ""
                        color: "white"
                        font.pixelSize: 15
                        font.bold: true
                    }
                    Text {
                        objectName: "bannerState"
                        text: banner.controller ? banner.controller.stateLabel : ""
                        color: Qt.rgba(1, 1, 1, 0.85)
                        font.pixelSize: 13
                    }
                }
            }
            Rectangle {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: pill.implicitWidth + 24
                height: 30
                radius: 15
                color: Qt.rgba(1, 1, 1, 0.22)
                Text {
                    id: pill
                    objectName: "bannerPill"
                    anchors.centerIn: parent
                    text: banner.controller && banner.controller.isConference ? "返回会议" : "返回通话"
                    color: "white"
                    font.pixelSize: 13
                    font.bold: true
                }
            }
            MouseArea {
                objectName: "bannerArea"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (banner.controller && banner.controller.isConference)
                        banner.openConference(banner.controller.isVideo)
                    else
                        banner.openCall()
                }
            }
        }
    }
}
