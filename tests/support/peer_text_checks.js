.pragma library

// Texts a hostile peer may choose as a device, file or folder name, and what they should look like.

// One letter with 120 combining accents: a cluster many lines tall.
var stackedMarks = "a" + "\u0301".repeat(120)
// Reads "Alice…png.exe" where the override is applied; looks like `overrideShown` where it is not.
var override = "Alice\u202E\u2026gnp.exe"
var overrideShown = "Alice\u2026gnp.exe"
// The same with zero-width characters, which a device name loses where the application takes it.
var hiddenInName = "Al\u200Bi\u200Dce\u202E\u2026gnp.exe\u2060"

// The box of `item` in `scene`'s coordinates, widened to whole pixels.
function boxIn(scene, item) {
    const p = item.mapToItem(scene, 0, 0)
    return { x: Math.floor(p.x), y: Math.floor(p.y),
             right: Math.ceil(p.x + item.width), bottom: Math.ceil(p.y + item.height) }
}

// How many pixels of the images `before` and `after` of one scene differ outside `box`.
function changedOutside(before, after, box) {
    let changed = 0
    for (let y = 0; y < before.height; ++y) {
        for (let x = 0; x < before.width; ++x) {
            if (x >= box.x && x < box.right && y >= box.y && y < box.bottom)
                continue
            if (!Qt.colorEqual(before.pixel(x, y), after.pixel(x, y)))
                ++changed
        }
    }
    return changed
}

// The image of `item` once two grabs in a row are the same (animations have ended), through
// the test case `testCase`.
function settledImage(testCase, item) {
    let last = null
    let image = null
    testCase.tryVerify(() => {
        last = image
        image = testCase.grabImage(item)
        return last !== null && image.equals(last)
    }, 10000, "the picture settles")
    return image
}
