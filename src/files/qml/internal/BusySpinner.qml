pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// A small turning arc.
Canvas {
    id: spinner
    property color color: AppTheme.semanticColors.textSecondary
    property real strokeWidth: 2

    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = spinner.color
        ctx.lineWidth = spinner.strokeWidth
        ctx.lineCap = "round"
        ctx.beginPath()
        const r = Math.min(width, height) / 2 - spinner.strokeWidth
        ctx.arc(width / 2, height / 2, r, 0, 1.5 * Math.PI)
        ctx.stroke()
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible
    }
}
