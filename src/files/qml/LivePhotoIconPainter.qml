pragma ComponentBehavior: Bound
import QtQuick

// The live glyph: twenty dots on a circle, a ring and a centre dot; repainted only when its
// colour changes.
Canvas {
    id: canvas
    property color color: "white"
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const s = Math.min(width, height)
        const cx = width / 2, cy = height / 2
        ctx.fillStyle = canvas.color
        ctx.strokeStyle = canvas.color
        for (let i = 0; i < 20; ++i) {
            const angle = (-90 + 18 * i) * Math.PI / 180
            ctx.beginPath()
            ctx.arc(cx + 0.44 * s * Math.cos(angle), cy + 0.44 * s * Math.sin(angle), 0.045 * s, 0, 2 * Math.PI)
            ctx.fill()
        }
        ctx.lineWidth = 0.085 * s
        ctx.beginPath()
        ctx.arc(cx, cy, 0.26 * s, 0, 2 * Math.PI)
        ctx.stroke()
        ctx.beginPath()
        ctx.arc(cx, cy, 0.13 * s, 0, 2 * Math.PI)
        ctx.fill()
    }
}
