import QtQuick

// The transient message bar at the bottom of a screen.
Rectangle {
    id: toast
    property alias text: label.text
    property string kind: ""

    function show(message, durationMs, messageKind) {
        label.text = message
        toast.kind = messageKind || ""
        timer.interval = durationMs > 0 ? durationMs : 4000
        toast.visible = true
        timer.restart()
    }

    objectName: "toast"
    // The parent can be the window's overlay, which is absent while the screen is made or torn down.
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 88
    width: parent ? Math.min(label.implicitWidth + 48, parent.width - 48) : label.implicitWidth + 48
    height: label.implicitHeight + 24
    radius: 12
    z: 1000
    visible: false
    color: kind === "success" ? "#16A34A" : kind === "error" ? Theme.error : (Theme.dark ? "#2E2E4A" : "#1F2937")

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, toast.parent ? toast.parent.width - 96 : implicitWidth)
        color: "white"
        font.pixelSize: 14
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    Timer {
        id: timer
        onTriggered: toast.visible = false
    }
}
