import QtQuick
import Pelu.Controls

// An indeterminate progress ring: a three-quarter arc of `strokeWidth` turning once per 900 ms
// while visible.
Canvas {
    id: ring
    property color color: AppTheme.semanticColors.primary
    property real strokeWidth: 2

    implicitWidth: 16
    implicitHeight: 16

    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = ring.color
        ctx.lineWidth = ring.strokeWidth
        ctx.lineCap = "round"
        ctx.beginPath()
        const r = Math.min(width, height) / 2 - ring.strokeWidth / 2
        ctx.arc(width / 2, height / 2, r, 0, 1.5 * Math.PI)
        ctx.stroke()
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: ring.visible
    }
}
