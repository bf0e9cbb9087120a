.pragma library

// Whether the keyboard focus can be seen: exactly one focus ring is shown, it lies around the
// focused item, and nothing above it cuts it off.

function shownRings(item, found) {
    if (!item.visible || item.opacity === 0)
        return found
    if (item.objectName === "focusRing")
        found.push(item)
    for (let i = 0; i < item.children.length; ++i)
        shownRings(item.children[i], found)
    return found
}

// "" when the focus of `window` shows as one whole ring inside `root`, else what is wrong.
function ringProblem(window, root) {
    // A list or grid that is one Tab stop shows the ring on its current item.
    const stop = window.activeFocusItem
    if (!stop)
        return "nothing has the focus"
    const focused = stop.currentItem ? stop.currentItem : stop
    const rings = shownRings(root, [])
    if (rings.length !== 1)
        return rings.length + " focus rings shown"
    const ring = rings[0]
    const r = ring.mapToItem(null, 0, 0, ring.width, ring.height)
    const f = focused.mapToItem(null, 0, 0, focused.width, focused.height)
    const cx = f.x + f.width / 2
    const cy = f.y + f.height / 2
    if (r.width < 4 || r.height < 4 || cx < r.x || cx > r.x + r.width || cy < r.y || cy > r.y + r.height)
        return "the ring is not around " + focused
    for (let p = ring.parent; p; p = p.parent) {
        if (!p.clip)
            continue
        const c = p.mapToItem(null, 0, 0, p.width, p.height)
        if (r.x < c.x - 0.5 || r.y < c.y - 0.5 || r.x + r.width > c.x + c.width + 0.5 ||
            r.y + r.height > c.y + c.height + 0.5)
            return "the ring of " + focused + " is cut off by " + p
    }
    return ""
}
