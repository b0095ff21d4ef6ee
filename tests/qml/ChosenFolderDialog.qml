import QtQuick

// Stands for the system folder dialog: opening it chooses the folder at once.
Item {
    property string title
    property var nameFilters: []
    property bool selectFolder: false
    property bool multiple: false
    property bool saveFile: false
    property url proposedFile
    property int opens: 0
    signal chosen(var urls)
    function open() {
        ++opens
        chosen(["file:///tmp/chosen-folder"])
    }
}
