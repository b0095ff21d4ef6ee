import QtQuick

// The transient message bar at the bottom of a screen.
Rectangle {
    id: toast
    property alias text: label.text
    property string kind: ""
    // A button after the text ("打开"), when given, and what it does.
    property string actionText: ""
    property var actionHandler: null

    function show(message, durationMs, messageKind, actionLabel, action) {
        label.text = message
        toast.kind = messageKind || ""
        toast.actionText = actionLabel || ""
        toast.actionHandler = action || null
        timer.interval = durationMs > 0 ? durationMs : 4000
        toast.visible = true
        timer.restart()
    }

    objectName: "toast"
    // The parent can be the window's overlay, which is absent while the screen is made or torn down.
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 88
    width: parent ? Math.min(content.implicitWidth + 48, parent.width - 48) : content.implicitWidth + 48
    height: content.implicitHeight + 24
    radius: 12
    z: 1000
    visible: false
    color: kind === "success" ? "#16A34A" : kind === "error" ? Theme.error : (Theme.dark ? "#2E2E4A" : "#1F2937")

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 16
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, toast.parent ? toast.parent.width - 96
                            - (actionButton.visible ? actionButton.implicitWidth + content.spacing : 0) : implicitWidth)
            color: "white"
            font.pixelSize: 14
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            id: actionButton
            objectName: "toastAction"
            anchors.verticalCenter: parent.verticalCenter
            visible: toast.actionText.length > 0
            text: toast.actionText
            color: "#7DD3FC"
            font.pixelSize: 14
            font.bold: true
            TapHandler {
                onTapped: {
                    toast.visible = false
                    if (toast.actionHandler)
                        toast.actionHandler()
                }
            }
        }
    }
    Timer {
        id: timer
        onTriggered: toast.visible = false
    }
}
