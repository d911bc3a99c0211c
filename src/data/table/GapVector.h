#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zr {

// A sequence of small trivially copyable values that is read by position in constant time and
// changed where it was last changed without moving the rest: its free room (the gap) sits where
// the last insertion or removal happened. Inserting or removing costs the distance from the
// previous change plus a constant, so a run of insertions or deletions at a table's cursor
// costs the same on a table of 100 000 records as on one of 100.
template <class T> class GapVector {
public:
    std::size_t size() const { return slots_.size() - Gap(); }
    bool empty() const { return size() == 0; }
    std::size_t capacity() const { return slots_.size(); }

    T& operator[](std::size_t i) { return slots_[Slot(i)]; }
    const T& operator[](std::size_t i) const { return slots_[Slot(i)]; }
    const T& back() const { return (*this)[size() - 1]; }

    void insert(std::size_t position, const T& value) {
        if (Gap() == 0) {
            Grow(std::max<std::size_t>(slots_.size() * 2, 16));
        }
        MoveGap(position);
        slots_[gapStart_++] = value;
    }
    void push_back(const T& value) { insert(size(), value); }
    void erase(std::size_t position) {
        MoveGap(position);
        ++gapEnd_;
    }
    void pop_back() { erase(size() - 1); }
    // Keeps the first count values, or adds copies of fill.
    void resize(std::size_t count, const T& fill) {
        MoveGap(size());
        if (count > size()) {
            reserve(count);
        }
        while (size() < count) {
            slots_[gapStart_++] = fill;
        }
        gapStart_ = std::min(gapStart_, count);
    }
    void reserve(std::size_t count) {
        if (count > slots_.size()) {
            Grow(count);
        }
    }
    void shrink_to_fit() {
        MoveGap(size());
        slots_.resize(gapStart_);
        slots_.shrink_to_fit();
        gapEnd_ = gapStart_;
    }
    void clear() {
        slots_.clear();
        gapStart_ = gapEnd_ = 0;
    }

    // Calls visit(value) for every value, in order.
    template <class Visit> void ForEach(Visit&& visit) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (i < gapStart_ || i >= gapEnd_) {
                visit(slots_[i]);
            }
        }
    }

private:
    std::size_t Gap() const { return gapEnd_ - gapStart_; }
    std::size_t Slot(std::size_t i) const { return i < gapStart_ ? i : i + Gap(); }

    // Moves the gap so that it starts at position.
    void MoveGap(std::size_t position) {
        if (position < gapStart_) {
            const std::size_t count = gapStart_ - position;
            std::move_backward(slots_.begin() + static_cast<std::ptrdiff_t>(position),
                               slots_.begin() + static_cast<std::ptrdiff_t>(gapStart_),
                               slots_.begin() + static_cast<std::ptrdiff_t>(gapEnd_));
            gapStart_ -= count;
            gapEnd_ -= count;
        } else if (position > gapStart_) {
            const std::size_t count = position - gapStart_;
            std::move(slots_.begin() + static_cast<std::ptrdiff_t>(gapEnd_),
                      slots_.begin() + static_cast<std::ptrdiff_t>(gapEnd_ + count),
                      slots_.begin() + static_cast<std::ptrdiff_t>(gapStart_));
            gapStart_ += count;
            gapEnd_ += count;
        }
    }
    // Gives the sequence room for capacity values, the gap staying where it is.
    void Grow(std::size_t capacity) {
        const std::size_t after = slots_.size() - gapEnd_;
        std::vector<T> grown(capacity);
        std::copy(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(gapStart_),
                  grown.begin());
        std::copy(slots_.begin() + static_cast<std::ptrdiff_t>(gapEnd_), slots_.end(),
                  grown.end() - static_cast<std::ptrdiff_t>(after));
        slots_ = std::move(grown);
        gapEnd_ = capacity - after;
    }

    std::vector<T> slots_;
    std::size_t gapStart_ = 0; // the gap is slots_[gapStart_, gapEnd_)
    std::size_t gapEnd_ = 0;
};

} // namespace zr
