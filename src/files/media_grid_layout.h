#pragma once

namespace pelu {

// Arithmetic of the four-column media grid.
struct MediaGridLayout {
    static constexpr int kColumns = 4;
    static int visibleCount(int itemCount, bool expanded, int collapsedLimit);
    // totalCount < 0: the number of items.
    static int hiddenCount(int itemCount, bool expanded, int collapsedLimit, int totalCount);
    static int rowCount(int visible) { return (visible + kColumns - 1) / kColumns; }
    static bool hasRightHairline(int index, int visible);
    static bool hasBottomHairline(int index, int visible);
    // The cell at position collapsedLimit (from 1) of a collapsed grid with hidden media.
    static bool isOverflowCell(int index, bool expanded, int collapsedLimit, int hidden);
};

} // namespace pelu
