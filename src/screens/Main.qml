import QtQuick
import QtQuick.Controls
import Oskel

// The application frame: the login screen while no session is held, the home screen while one
// is, under a stack of named routes that the application's navigator mirrors.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: app.title
    width: 1200
    height: 800
    visible: false
    color: Theme.scaffold
    Behavior on color { ColorAnimation { duration: Theme.animationMs } }

    function pushRoute(name, component, properties) {
        const item = stack.push(component, properties)
        if (item)
            app.navigator.push(name)
        return item
    }
    // The call screen on "/call" (by the home screen's watch, the banner and the call buttons).
    function openCallScreen() { return pushRoute("/call", callScreen, { router: root }) }
    // A conference screen: "/conference" (video) or "/voice-conference"; the page has gone().
    function openConferenceScreen(video) { return pushRoute(conferenceScreens.route(video), conferenceScreens.screen(video), { router: root }) }
    function isTop(item) { return stack.depth > 1 && stack.currentItem === item }
    function popRoute() {
        if (stack.depth <= 1)
            return
        stack.pop()
        app.navigator.pop()
    }

    CallBanner {
        anchors.fill: parent
        callScreenVisible: app.callScreenVisible
        conferenceScreenVisible: app.conferenceScreenVisible
        onOpenCall: root.openCallScreen()
        onOpenConference: function(video) { root.openConferenceScreen(video) }

        StackView {
            id: stack
            objectName: "stack"
            anchors.fill: parent
            initialItem: Item {
                Loader {
                    id: sessionView
                    objectName: "sessionView"
                    anchors.fill: parent
                    sourceComponent: app.loggedIn ? homeScreen : loginScreen
                }
            }
        }
    }

    Component {
        id: loginScreen
        LoginScreen {}
    }
    Component {
        id: callScreen
        CallScreen {}
    }
    ConferenceScreens { id: conferenceScreens }
    Component {
        id: homeScreen
        HomeScreen { router: root }
    }
}
