import QtQuick
import Oskel

// The sheet of a picture bubble (long press): save it into a folder, open it with another
// application, delete it (after the confirmation). Every entry closes the sheet first.
Sheet {
    id: sheet
    objectName: "imageActionsSheet"
    property string messageId
    signal saveRequested(string messageId)
    signal openRequested(string messageId)
    signal deleteRequested(string messageId)

    function showFor(id) {
        messageId = id
        open()
    }

    SheetItem {
        objectName: "saveImageEntry"
        text: "保存图片"
        iconName: "download"
        onClicked: {
            sheet.close()
            sheet.saveRequested(sheet.messageId)
        }
    }
    SheetItem {
        objectName: "openImageEntry"
        text: "用其他应用打开"
        iconName: "open_in_new"
        onClicked: {
            sheet.close()
            sheet.openRequested(sheet.messageId)
        }
    }
    SheetItem {
        objectName: "deleteImageEntry"
        text: "删除"
        iconName: "delete"
        textColor: Theme.error
        onClicked: {
            sheet.close()
            sheet.deleteRequested(sheet.messageId)
        }
    }
}
