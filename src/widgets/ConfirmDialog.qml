import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A small modal dialog: a title (with an optional icon), a body and one or two buttons.
// With closeOnAccept false the accept button only emits confirmed(): the dialog stays open
// until its owner closes it (a form that the owner may refuse, so that the user can correct it).
Dialog {
    id: dialog
    property string titleText
    property string titleIcon: ""
    property color titleIconColor: Theme.error
    property string bodyText
    property string cancelText: "取消"
    property color cancelColor: Theme.onSurface
    property string acceptText: "确定"
    property color acceptColor: Theme.primary
    property bool acceptBold: false
    property bool closeOnAccept: true
    default property alias extra: extraHolder.data

    // The accept button was pressed (before accepted(), which follows only with closeOnAccept).
    signal confirmed()
    // The cancel button was pressed (before rejected(), which Escape also gives).
    signal cancelClicked()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(420, parent ? parent.width - 48 : 420)
    padding: 24

    background: Rectangle { color: Theme.card; radius: 20 }
    header: RowLayout {
        spacing: 8
        Item { width: 16 }
        Icon {
            visible: dialog.titleIcon.length > 0
            name: dialog.titleIcon
            color: dialog.titleIconColor
            size: 24
            Layout.topMargin: 20
        }
        Text {
            text: dialog.titleText
            color: Theme.onSurface
            font.pixelSize: 20
            font.bold: true
            Layout.topMargin: 20
            Layout.fillWidth: true
        }
    }
    contentItem: ColumnLayout {
        spacing: 12
        Text {
            visible: dialog.bodyText.length > 0
            text: dialog.bodyText
            color: Theme.onSurface
            font.pixelSize: 15
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ColumnLayout {
            id: extraHolder
            Layout.fillWidth: true
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "cancelButton"
            visible: dialog.cancelText.length > 0
            text: dialog.cancelText
            flat: true
            onClicked: { dialog.cancelClicked(); dialog.reject() }
            contentItem: Text { text: parent.text; color: dialog.cancelColor; font.pixelSize: 15 }
            Layout.bottomMargin: 12
        }
        Button {
            objectName: "acceptButton"
            text: dialog.acceptText
            flat: true
            onClicked: {
                dialog.confirmed()
                if (dialog.closeOnAccept)
                    dialog.accept()
            }
            contentItem: Text {
                text: parent.text
                color: dialog.acceptColor
                font.pixelSize: 15
                font.bold: dialog.acceptBold
            }
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
        }
    }
}
