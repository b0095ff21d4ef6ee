import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// "输入 <name> API Key": one masked field; "保存" stores the trimmed text and sends nothing.
ConfirmDialog {
    id: dialog
    objectName: "aiKeyDialog"
    property var editor: app.ai ? app.ai.createKeyEditor(dialog) : null
    signal keySaved(string serviceId)
    signal notice(string text)

    function openFor(serviceId) {
        if (!dialog.editor || !dialog.editor.begin(serviceId))
            return
        keyField.text = ""
        open()
        keyField.forceActiveFocus()
    }

    titleText: editor ? editor.title : ""
    acceptText: "保存"
    closePolicy: Popup.CloseOnEscape
    AppField {
        id: keyField
        objectName: "aiKeyField"
        Layout.fillWidth: true
        echoMode: TextInput.Password
        passwordCharacter: "•"
        placeholderText: dialog.editor ? dialog.editor.hint : ""
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        onAccepted: { dialog.confirmed(); dialog.accept() }
    }
    onConfirmed: editor.save(keyField.text)
    Connections {
        target: dialog.editor
        function onSaved(serviceId) { dialog.keySaved(serviceId) }
        function onFailed(text) { dialog.notice(text) }
    }
}
