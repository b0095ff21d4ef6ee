import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oskel

// "验证安全码": the safety number of one contact in twelve groups of five digits and as a QR
// code, to compare with the contact in person; the "标记为已验证" toggle keeps the result.
Popup {
    id: view
    objectName: "safetyNumberView"
    property var controller

    parent: Overlay.overlay
    modal: true
    focus: true
    x: 0
    y: 0
    width: parent ? parent.width : 400
    height: parent ? parent.height : 600
    padding: 0
    onOpened: if (controller) controller.viewOpened()

    background: Rectangle { color: Theme.scaffold }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 10
            ToolButton {
                objectName: "safetyBackButton"
                onClicked: view.close()
                background: Item {}
                contentItem: Icon { name: "back"; color: Theme.titleContent }
            }
            Text {
                Layout.fillWidth: true
                text: "验证安全码"
                color: Theme.titleContent
                font.pixelSize: 18
                font.bold: true
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.hint; opacity: 0.3 }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: body.implicitHeight + 48
            clip: true
            ColumnLayout {
                id: body
                width: Math.min(parent.width - 48, 420)
                x: (parent.width - width) / 2
                y: 24
                spacing: 20

                Text {
                    Layout.fillWidth: true
                    text: view.controller ? view.controller.peerName : ""
                    color: Theme.onSurface
                    font.pixelSize: 16
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                }
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 212
                    implicitHeight: 212
                    radius: 12
                    color: "white"
                    QrCode {
                        objectName: "safetyQrCode"
                        anchors.fill: parent
                        anchors.margins: 6
                        text: view.controller ? view.controller.number : ""
                        visible: text.length > 0
                    }
                }
                Grid {
                    objectName: "safetyGroups"
                    Layout.alignment: Qt.AlignHCenter
                    visible: view.controller && view.controller.number.length > 0
                    columns: 4
                    columnSpacing: 18
                    rowSpacing: 10
                    Repeater {
                        model: view.controller ? view.controller.groups : []
                        Text {
                            objectName: "safetyGroup"
                            text: modelData
                            color: Theme.onSurface
                            font.family: "monospace"
                            font.pixelSize: 20
                        }
                    }
                }
                Text {
                    objectName: "safetyUnknown"
                    Layout.fillWidth: true
                    visible: !view.controller || view.controller.number.length === 0
                    text: "对方的公钥未知"
                    color: Theme.hint
                    font.pixelSize: 14
                    horizontalAlignment: Text.AlignHCenter
                }
                AppCheckBox {
                    objectName: "verifiedToggle"
                    Layout.alignment: Qt.AlignHCenter
                    enabled: view.controller && view.controller.number.length > 0
                    text: "标记为已验证"
                    checked: view.controller ? view.controller.verified : false
                    onToggled: view.controller.verified = checked
                }
            }
        }
    }
}
