/*
 * Lays out children from their design rectangles: Place records them, and Apply works out each
 * geometry from those records, not from the current one, so rounding does not build up over
 * resizes.
 */
#include "app/Anchors.h"

#include <algorithm>

namespace zr {

namespace {

// One axis: the start and length of a child for a parent that grew by delta.
void Follow(int& start, int& length, int delta, bool startAnchored, bool endAnchored) {
    if (endAnchored && startAnchored) {
        length += delta;
    } else if (endAnchored) {
        start += delta;
    } else if (!startAnchored) {
        // Half the growth, truncated toward zero: a delta of 5 or -5 moves the child by 2 or -2.
        start += delta / 2;
    }
}

} // namespace

void Anchors::Place(QWidget* child, const QRect& rect, AnchorSet anchors) {
    child->setGeometry(rect);
    items_.push_back({child, rect, anchors});
}

void Anchors::Apply(const QSize& current) const {
    const int dx = current.width() - designSize_.width();
    const int dy = current.height() - designSize_.height();
    for (const Item& item : items_) {
        // The QPointer is null once the child is destroyed.
        if (!item.child) {
            continue;
        }
        int x = item.rect.x();
        int width = item.rect.width();
        int y = item.rect.y();
        int height = item.rect.height();
        Follow(x, width, dx, item.anchors.testFlag(Anchor::Left),
               item.anchors.testFlag(Anchor::Right));
        Follow(y, height, dy, item.anchors.testFlag(Anchor::Top),
               item.anchors.testFlag(Anchor::Bottom));
        // A stretched child 50 wide with dx -80 would get -30, held at 0.
        item.child->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    }
}

} // namespace zr
