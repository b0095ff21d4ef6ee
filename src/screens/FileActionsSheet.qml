import QtQuick
import Oskel

// The sheet of a file bubble: the file (icon, name, size when known), then opening it with
// another application and saving it into a folder. Every entry closes the sheet first.
Sheet {
    id: sheet
    objectName: "fileActionsSheet"
    property string messageId
    property string fileName
    property string fileSizeText
    signal openRequested(string messageId)
    signal saveRequested(string messageId)

    function showFor(id, name, sizeText) {
        messageId = id
        fileName = name
        fileSizeText = sizeText
        open()
    }

    Item {
        objectName: "fileActionsHeader"
        width: parent ? parent.width : 300
        height: 64
        Row {
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 12
            spacing: 12
            Icon { name: "file"; color: Theme.onSurface; size: 32; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "fileActionsName"
                    width: Math.min(implicitWidth, sheet.width - 80)
                    text: sheet.fileName
                    color: Theme.onSurface
                    font.pixelSize: 16
                    font.bold: true
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Text {
                    objectName: "fileActionsSize"
                    visible: sheet.fileSizeText.length > 0
                    text: sheet.fileSizeText
                    color: Theme.onSurface
                    opacity: 0.6
                    font.pixelSize: 12
                }
            }
        }
    }
    Rectangle { width: parent ? parent.width : 300; height: 1; color: Theme.hint; opacity: 0.3 }
    SheetItem {
        objectName: "openFileEntry"
        text: "用其他应用打开"
        iconName: "open_in_new"
        onClicked: {
            sheet.close()
            sheet.openRequested(sheet.messageId)
        }
    }
    SheetItem {
        objectName: "saveFileEntry"
        text: "保存到文件夹"
        iconName: "download"
        onClicked: {
            sheet.close()
            sheet.saveRequested(sheet.messageId)
        }
    }
}
