import QtQuick
import Oskel

// Above the input bar while uploads run: the spinner and "正在上传图片... (N)" while pictures
// are in the uploading-images set, then one line per upload with its fraction sent.
Rectangle {
    id: row
    property var uploads
    readonly property int pictures: uploads && uploads.pictureCount ? uploads.pictureCount : 0
    visible: uploads && uploads.count > 0
    implicitHeight: visible ? column.implicitHeight + 16 : 0
    color: Theme.surface

    Column {
        id: column
        x: 16
        y: 8
        width: parent.width - 32
        spacing: 6
        Row {
            spacing: 8
            visible: row.pictures > 0
            ProgressRing { width: 18; height: 18; lineWidth: 2; value: -1; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "uploadingText"
                text: "正在上传图片... (" + row.pictures + ")"
                color: Theme.onSurface
                opacity: 0.7
                font.pixelSize: 13
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Repeater {
            model: row.uploads
            delegate: Row {
                required property string name
                required property real fraction
                spacing: 8
                ProgressRing {
                    width: 18; height: 18
                    lineWidth: 2
                    value: fraction
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "uploadLine"
                    width: Math.min(implicitWidth, column.width - 80)
                    text: name
                    elide: Text.ElideMiddle
                    color: Theme.onSurface
                    font.pixelSize: 12
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "uploadFraction"
                    text: fraction < 0 ? "" : Math.round(fraction * 100) + "%"
                    color: Theme.onSurface
                    opacity: 0.6
                    font.pixelSize: 12
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
