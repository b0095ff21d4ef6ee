import QtQuick

// Closes a conference screen when its controller asks (800 ms after the conference ended), if
// the screen is still on top of its navigator.
Connections {
    property var screen
    function onCloseRequested() {
        if (screen.router && screen.router.isTop(screen))
            screen.router.popRoute()
    }
}
