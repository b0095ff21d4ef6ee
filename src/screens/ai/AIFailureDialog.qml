import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// "请求失败": the failure's text, the service's console page (selectable, underlined, in the
// service's colour) and "确定"; after a refused key also "更换 API Key".
ConfirmDialog {
    id: dialog
    objectName: "aiFailureDialog"
    property var service: ({})
    property string failureText
    property bool keyRefused: false
    signal replaceKey()

    function show(text, refused) {
        failureText = text
        keyRefused = refused
        open()
    }

    titleText: "请求失败"
    cancelText: keyRefused ? "更换 API Key" : ""
    acceptText: "确定"
    closePolicy: Popup.CloseOnEscape
    onCancelClicked: dialog.replaceKey()

    TextEdit {
        objectName: "failureText"
        Layout.fillWidth: true
        text: dialog.failureText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.onSurface
        font.pixelSize: 15
    }
    Text {
        objectName: "consoleLabel"
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: (dialog.service.name || "") + " 官方平台："
        color: Theme.onSurface
        opacity: 0.7
        font.pixelSize: 14
    }
    TextEdit {
        objectName: "consoleUrl"
        Layout.fillWidth: true
        text: dialog.service.consoleUrl || ""
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: dialog.service.color || Theme.primary
        font.pixelSize: 14
        font.underline: true
    }
}
