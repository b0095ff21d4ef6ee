import QtQuick
import QtQuick.Dialogs
// Qt's own file and folder dialogs, used when the platform offers no native one, load these
// modules. Importing them here makes a missing one fail while this file loads (see FilePicker).
// They are imported under names of their own: quickimpl's FileDialog and FolderDialog (the
// implementations) must not hide the dialogs of QtQuick.Dialogs.
import Qt.labs.folderlistmodel as FolderListModelProbe
import QtQuick.Dialogs.quickimpl as DialogsImplProbe
import QtQuick.Layouts as LayoutsProbe

// The system file or folder dialog behind FilePicker.
Item {
    id: host
    property string title
    property var nameFilters: []
    property bool selectFolder: false
    property bool multiple: false
    property bool saveFile: false
    property url proposedFile

    signal chosen(var urls)

    function open() {
        if (selectFolder) {
            folderDialog.open()
            return
        }
        if (saveFile && proposedFile.toString() !== "")
            fileDialog.selectedFile = proposedFile
        fileDialog.open()
    }

    FileDialog {
        id: fileDialog
        title: host.title
        nameFilters: host.nameFilters
        fileMode: host.saveFile ? FileDialog.SaveFile : host.multiple ? FileDialog.OpenFiles : FileDialog.OpenFile
        onAccepted: host.chosen(host.multiple ? selectedFiles : [selectedFile])
    }
    FolderDialog {
        id: folderDialog
        title: host.title
        onAccepted: host.chosen([selectedFolder])
    }
}
