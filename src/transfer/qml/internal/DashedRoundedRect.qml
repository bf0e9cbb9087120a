import QtQuick
import Pelu.Controls

// A dashed outline along a rounded rectangle inset by half a pixel: 6-pixel dashes every 12
// pixels, stroke 1, in `color` at `strength` opacity. Repaints only when these change.
Canvas {
    id: dashes
    property real radius: 0
    property color color: AppTheme.semanticColors.border
    property real strength: 0.46

    onRadiusChanged: requestPaint()
    onColorChanged: requestPaint()
    onStrengthChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const w = width - 1
        const h = height - 1
        if (w <= 0 || h <= 0)
            return
        const r = Math.max(0, Math.min(dashes.radius, w / 2, h / 2))
        ctx.globalAlpha = dashes.strength
        ctx.strokeStyle = dashes.color
        ctx.lineWidth = 1
        // Dashes set by hand along the outline: each starts at a multiple of 12 and is cut at
        // the outline's end.
        const straight = [w - 2 * r, h - 2 * r, w - 2 * r, h - 2 * r]
        const arc = Math.PI * r / 2
        const total = 2 * (w - 2 * r) + 2 * (h - 2 * r) + 4 * arc
        function pointAt(d) {
            const x0 = 0.5, y0 = 0.5
            let s = d
            // top edge
            if (s <= straight[0]) return [x0 + r + s, y0]
            s -= straight[0]
            if (s <= arc) { const a = -Math.PI / 2 + s / r; return [x0 + w - r + r * Math.cos(a), y0 + r + r * Math.sin(a)] }
            s -= arc
            if (s <= straight[1]) return [x0 + w, y0 + r + s]
            s -= straight[1]
            if (s <= arc) { const a = s / r; return [x0 + w - r + r * Math.cos(a), y0 + h - r + r * Math.sin(a)] }
            s -= arc
            if (s <= straight[2]) return [x0 + w - r - s, y0 + h]
            s -= straight[2]
            if (s <= arc) { const a = Math.PI / 2 + s / r; return [x0 + r + r * Math.cos(a), y0 + h - r + r * Math.sin(a)] }
            s -= arc
            if (s <= straight[3]) return [x0, y0 + h - r - s]
            s -= straight[3]
            const a = Math.PI + s / Math.max(r, 0.0001)
            return [x0 + r + r * Math.cos(a), y0 + r + r * Math.sin(a)]
        }
        ctx.beginPath()
        for (let start = 0; start < total; start += 12) {
            const end = Math.min(start + 6, total)
            let p = pointAt(start)
            ctx.moveTo(p[0], p[1])
            for (let d = start + 1; d < end; d += 1) {
                p = pointAt(d)
                ctx.lineTo(p[0], p[1])
            }
            p = pointAt(end)
            ctx.lineTo(p[0], p[1])
        }
        ctx.stroke()
    }
}
