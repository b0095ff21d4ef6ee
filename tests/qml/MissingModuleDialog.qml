import QtQuick
// Stands for a module of the system dialogs that is not installed.
import Oskel.NotInstalledModule

Item {
    signal chosen(var urls)
    function open() {}
}
