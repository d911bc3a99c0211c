#pragma once

#include <QFlags>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

namespace zr {

// Which edges of its parent a child follows when the parent is resized.
enum class Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
Q_DECLARE_FLAGS(AnchorSet, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(AnchorSet)

inline constexpr AnchorSet TopLeft = AnchorSet(Anchor::Left) | Anchor::Top;
inline constexpr AnchorSet TopRight = AnchorSet(Anchor::Right) | Anchor::Top;
inline constexpr AnchorSet AllSides =
    AnchorSet(Anchor::Left) | Anchor::Top | Anchor::Right | Anchor::Bottom;

// Children placed at design positions inside a parent of a design size. Each child keeps its
// distance to the edges it is anchored to; an edge anchored on both sides stretches the child.
class Anchors {
public:
    explicit Anchors(QSize designSize) : designSize_(designSize) {}

    // Places child at rect now and remembers how it follows the parent.
    void Place(QWidget* child, const QRect& rect, AnchorSet anchors = TopLeft);

    // Moves the children for a parent of size current.
    void Apply(const QSize& current) const;

private:
    struct Item {
        QPointer<QWidget> child;
        QRect rect;
        AnchorSet anchors;
    };
    QSize designSize_;
    std::vector<Item> items_;
};

} // namespace zr
