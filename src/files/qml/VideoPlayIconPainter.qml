pragma ComponentBehavior: Bound
import QtQuick

// The play glyph, repainted only when its colour changes.
Canvas {
    id: canvas
    property color color: "white"
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const w = width, h = height
        ctx.reset()
        const a = 0.38 * w, b = 0.07 * w, c = 0.28 * h, r = 0.74 * w, m = 0.5 * h, e = 0.6 * b
        ctx.fillStyle = canvas.color
        ctx.beginPath()
        ctx.moveTo(a + b, c)
        ctx.lineTo(r - b, m - e)
        ctx.quadraticCurveTo(r, m, r - b, m + e)
        ctx.lineTo(a + b, 0.72 * h)
        ctx.quadraticCurveTo(a, 0.72 * h, a, 0.72 * h - b)
        ctx.lineTo(a, c + b)
        ctx.quadraticCurveTo(a, c, a + b, c)
        ctx.closePath()
        ctx.fill()
    }
}
