import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// The title row of the AI screens: a back arrow and the title, centred on the row.
Item {
    id: header
    property string title
    signal back()

    implicitHeight: 64
    ToolButton {
        objectName: "backButton"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        onClicked: header.back()
        background: Item {}
        contentItem: Icon { name: "back"; color: Theme.titleContent }
    }
    Text {
        objectName: "screenTitle"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 140)
        text: header.title
        color: Theme.titleContent
        font.pixelSize: 20
        font.bold: true
        font.letterSpacing: -0.5
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.hint; opacity: 0.3 }
}
