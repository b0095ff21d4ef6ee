import QtQuick

// A file or folder chooser that cannot take the program down. The dialog is made on first use
// from PickerDialog.qml, which imports the modules Qt's own (non-native) dialogs load. When one
// of them is missing, making it fails here: unavailable(reason) is emitted and nothing opens.
// Left to Qt, the dialog would fail inside open(), and Qt 6.4 then crashes.
// Every file and folder dialog of the screens goes through this item.
Item {
    id: picker
    property string title
    property var nameFilters: []
    property bool selectFolder: false
    property bool multiple: false
    // A file to write: the dialog proposes proposedFile and picked() gives the chosen name.
    property bool saveFile: false
    property url proposedFile
    // The dialog's QML file; tests give one whose import fails.
    property url dialogSource: Qt.resolvedUrl("PickerDialog.qml")
    // The dialog, once made.
    property var dialog: null

    // The chosen file (or folder) URLs; one unless multiple is set.
    signal picked(var urls)
    // The dialog cannot be made; reason is the loader's message.
    signal unavailable(string reason)

    // Makes the dialog when it does not exist yet; false (after unavailable) when it cannot be made.
    function prepare() {
        if (dialog)
            return true
        const component = Qt.createComponent(dialogSource)
        if (component.status !== Component.Ready) {
            unavailable(component.errorString().trim() || ("cannot load " + dialogSource))
            return false
        }
        const made = component.createObject(picker, {
            title: Qt.binding(function() { return picker.title }),
            nameFilters: Qt.binding(function() { return picker.nameFilters }),
            selectFolder: Qt.binding(function() { return picker.selectFolder }),
            multiple: Qt.binding(function() { return picker.multiple }),
            saveFile: Qt.binding(function() { return picker.saveFile }),
            proposedFile: Qt.binding(function() { return picker.proposedFile })
        })
        if (!made) {
            unavailable("cannot create " + dialogSource)
            return false
        }
        made.chosen.connect(picker.picked)
        dialog = made
        return true
    }

    function open() {
        if (prepare())
            dialog.open()
    }
}
