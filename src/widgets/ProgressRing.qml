import QtQuick

// A progress ring: the fraction value (0..1), or an endless turning arc while value < 0.
Item {
    id: ring
    property real value: -1
    property color color: Theme.primary
    property real lineWidth: 3

    width: 32
    height: 32

    Canvas {
        id: canvas
        anchors.fill: parent
        rotation: 0
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = ring.lineWidth
            ctx.strokeStyle = ring.color
            ctx.lineCap = "round"
            const r = Math.min(width, height) / 2 - ring.lineWidth
            const sweep = ring.value < 0 ? Math.PI * 1.2 : Math.max(0.05, Math.min(1, ring.value)) * Math.PI * 2
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + sweep, false)
            ctx.stroke()
        }
        RotationAnimation on rotation {
            running: ring.value < 0 && ring.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
    onValueChanged: canvas.requestPaint()
    onColorChanged: canvas.requestPaint()
}
