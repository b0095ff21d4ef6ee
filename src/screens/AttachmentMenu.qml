import QtQuick
import QtQuick.Controls
import Oskel

// The input bar's attachment button (a plus) and its menu: "拍照" takes a photo, "图片" and
// "文件" open a picker. What is chosen goes to the conversation's attachment controller.
Item {
    id: root
    property var attachments
    implicitWidth: 44
    implicitHeight: 44

    RoundButton {
        id: button
        objectName: "attachButton"
        anchors.fill: parent
        onClicked: menu.open()
        background: Rectangle { radius: 22; color: Theme.inputFill }
        contentItem: Icon { name: "add"; color: Theme.onSurface; size: 22 }
    }

    AppMenu {
        id: menu
        objectName: "attachmentMenu"
        y: -implicitHeight - 8
        AppMenuItem {
            objectName: "cameraEntry"
            text: "拍照"
            iconName: "camera"
            onTriggered: root.attachments.takePhoto()
        }
        AppMenuItem {
            objectName: "imageEntry"
            text: "图片"
            iconName: "image"
            onTriggered: imagePicker.open()
        }
        AppMenuItem {
            objectName: "fileEntry"
            text: "文件"
            iconName: "file"
            onTriggered: filePicker.open()
        }
    }

    FilePicker {
        id: imagePicker
        objectName: "imagePicker"
        title: "图片"
        nameFilters: ["图片 (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"]
        onPicked: function(urls) { root.attachments.pickImage(urls[0].toString()) }
    }
    FilePicker {
        id: filePicker
        objectName: "filePicker"
        title: "文件"
        onPicked: function(urls) { root.attachments.pickFile(urls[0].toString()) }
    }
}
