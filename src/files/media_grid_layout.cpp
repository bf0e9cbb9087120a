/*
 * Works out cell counts and separator lines of a grid filled row by row, from plain numbers and
 * without state.
 */
#include "files/media_grid_layout.h"

#include <QtGlobal>

namespace pelu {

int MediaGridLayout::visibleCount(int itemCount, bool expanded, int collapsedLimit)
{
    if (itemCount <= 0)
        return 0;
    return expanded ? itemCount : qMax(0, qMin(collapsedLimit, itemCount));
}

int MediaGridLayout::hiddenCount(int itemCount, bool expanded, int collapsedLimit, int totalCount)
{
    const int total = totalCount < 0 ? itemCount : totalCount;
    if (expanded || collapsedLimit >= total)
        return 0;
    // With limit 8 and a total of 50 this gives 42.
    return total - collapsedLimit;
}

bool MediaGridLayout::hasRightHairline(int index, int visible)
{
    return index % kColumns != kColumns - 1 && index != visible - 1;
}

bool MediaGridLayout::hasBottomHairline(int index, int visible)
{
    // With 6 cells there are 2 rows, so indexes 4 and 5 get no line below.
    return index / kColumns != rowCount(visible) - 1;
}

bool MediaGridLayout::isOverflowCell(int index, bool expanded, int collapsedLimit, int hidden)
{
    return !expanded && hidden >= 1 && index == collapsedLimit - 1;
}

} // namespace pelu
