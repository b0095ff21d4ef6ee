import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// Log in or register on one form, with remembered credentials. The screen never navigates:
// the frame replaces it when the session changes.
Item {
    id: screen
    objectName: "loginScreen"
    property var controller: app.createLoginController(screen)

    Component.onCompleted: {
        entrance.start()
        controller.open()
    }

    Connections {
        target: screen.controller
        function onNotice(text) { toast.show(text, 4000, "") }
        function onFailed(text) {
            failure.bodyText = text
            failure.open()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.scaffold
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
    }

    ParallelAnimation {
        id: entrance
        NumberAnimation { target: form; property: "opacity"; from: 0; to: 1; duration: 1000 }
        NumberAnimation { target: logo; property: "scale"; from: 0; to: 1; duration: 1000; easing.type: Easing.OutElastic }
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, form.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            objectName: "loginForm"
            width: Math.min(420, parent.width - 48)
            x: (parent.width - width) / 2
            y: Math.max(32, (Math.max(screen.height, implicitHeight + 64) - implicitHeight) / 2)
            spacing: 16
            opacity: 0

            Item {
                id: logo
                Layout.alignment: Qt.AlignHCenter
                width: 120
                height: 120
                RoundedImage {
                    id: logoImage
                    anchors.fill: parent
                    radius: 28
                    source: "qrc:/Oskel/assets/icon/app_icon_login.png"
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 28
                    visible: logoImage.status === RoundedImage.Error
                    color: Theme.primary
                    Icon { anchors.centerIn: parent; name: "shield"; color: Theme.onPrimary; size: 64 }
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: "Tavrin"
                color: Theme.onSurface
                font.pixelSize: 36
                font.bold: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "端到端加密安全通话"
                color: Theme.onSurface
                opacity: 0.6
                font.pixelSize: 15
            }

            // The mode switch: "注册" on the left, "登录" on the right.
            Rectangle {
                id: modeSwitch
                objectName: "modeSwitch"
                Layout.fillWidth: true
                Layout.topMargin: 16
                height: 52
                radius: 14
                color: Theme.inputFill
                Rectangle {
                    id: highlight
                    width: (parent.width - 8) / 2
                    height: parent.height - 8
                    y: 4
                    x: screen.controller.loginMode ? parent.width / 2 : 4
                    radius: 11
                    color: Theme.buttonFill
                    Behavior on x { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
                }
                Row {
                    anchors.fill: parent
                    Repeater {
                        model: [{ label: "注册", login: false }, { label: "登录", login: true }]
                        delegate: Item {
                            required property var modelData
                            width: modeSwitch.width / 2
                            height: modeSwitch.height
                            Text {
                                anchors.centerIn: parent
                                text: modelData.label
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                                color: screen.controller.loginMode === modelData.login ? Theme.buttonText : Theme.onSurface
                            }
                            MouseArea {
                                objectName: modelData.login ? "loginTab" : "registerTab"
                                anchors.fill: parent
                                onClicked: screen.controller.loginMode = modelData.login
                            }
                        }
                    }
                }
            }

            AppField {
                id: usernameField
                objectName: "usernameField"
                Layout.fillWidth: true
                placeholderText: "用户名"
                iconName: "person"
                text: screen.controller.username
                onTextEdited: screen.controller.username = text
            }
            AppField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                placeholderText: "密码"
                iconName: "lock"
                echoMode: screen.controller.passwordHidden ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                text: screen.controller.password
                onTextEdited: screen.controller.password = text
                trailing: ToolButton {
                    objectName: "eyeButton"
                    anchors.fill: parent
                    onClicked: screen.controller.passwordHidden = !screen.controller.passwordHidden
                    contentItem: Icon {
                        name: screen.controller.passwordHidden ? "eye_off" : "eye"
                        color: Theme.hint
                        size: 22
                    }
                    background: Item {}
                }
            }
            AppCheckBox {
                id: rememberBox
                objectName: "rememberBox"
                text: "记住用户名和密码"
                checked: screen.controller.remember
                onToggled: screen.controller.remember = checked
            }
            AppButton {
                id: submitButton
                objectName: "submitButton"
                Layout.fillWidth: true
                text: screen.controller.submitText
                loading: screen.controller.loading
                onClicked: screen.controller.submit()
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                text: "所有消息均经过 AES-256 加密"
                color: Theme.hint
                font.pixelSize: 12
            }
        }
    }

    ConfirmDialog {
        id: failure
        objectName: "failureDialog"
        titleText: "失败"
        titleIcon: "error"
        cancelText: ""
        acceptText: "重试"
    }

    Toast { id: toast }
}
