#include "data/table/RecordStore.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace zr {

namespace {

// Chunks grow with the texts held, from a few pages for a small table to a megabyte.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1 << 20;

} // namespace

RecordStore::RecordStore(const RecordStore& other)
    : width_(other.width_), count_(other.count_), values_(other.values_) {}

RecordStore& RecordStore::operator=(const RecordStore& other) {
    if (this != &other) {
        RecordStore copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RecordStore::RecordStore(RecordStore&& other) noexcept
    : width_(other.width_), count_(std::exchange(other.count_, 0)),
      values_(std::move(other.values_)), chunks_(std::move(other.chunks_)),
      free_(std::exchange(other.free_, nullptr)), left_(std::exchange(other.left_, 0)),
      chunked_(std::exchange(other.chunked_, 0)) {
    other.values_.clear();
    other.chunks_.clear();
}

RecordStore& RecordStore::operator=(RecordStore&& other) noexcept {
    if (this != &other) {
        width_ = other.width_;
        count_ = std::exchange(other.count_, 0);
        values_ = std::move(other.values_);
        chunks_ = std::move(other.chunks_);
        free_ = std::exchange(other.free_, nullptr);
        left_ = std::exchange(other.left_, 0);
        chunked_ = std::exchange(other.chunked_, 0);
        other.values_.clear();
        other.chunks_.clear();
    }
    return *this;
}

void RecordStore::SetWidth(std::size_t width) {
    if (width == width_) {
        return;
    }
    std::vector<Variant> values;
    values.reserve(count_ * width);
    const std::size_t kept = std::min(width, width_);
    for (std::size_t record = 0; record < count_; ++record) {
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(record * width_);
        std::move(first, first + static_cast<std::ptrdiff_t>(kept), std::back_inserter(values));
        values.resize(values.size() + (width - kept));
    }
    values_ = std::move(values);
    width_ = width;
}

Record RecordStore::Copy(std::size_t record) const {
    const std::span<const Variant> values = (*this)[record];
    return Record(values.begin(), values.end());
}

void RecordStore::Widen(const Record& record) {
    if (record.size() > width_) {
        SetWidth(record.size());
    }
}

void RecordStore::Place(std::size_t first, Record& record) {
    for (std::size_t i = 0; i < width_; ++i) {
        values_[first + i] = i < record.size() ? std::move(record[i]) : Variant();
    }
}

void RecordStore::push_back(Record record) {
    insert(count_, std::move(record));
}

void RecordStore::insert(std::size_t position, Record record) {
    Widen(record);
    const auto at = values_.begin() + static_cast<std::ptrdiff_t>(position * width_);
    values_.insert(at, width_, Variant());
    ++count_;
    Place(position * width_, record);
}

Record RecordStore::Replace(std::size_t position, Record record) {
    Widen(record);
    Record old = Copy(position);
    // A value that stays the same keeps its slot untouched, so views of its text live on.
    const std::size_t first = position * width_;
    for (std::size_t i = 0; i < width_; ++i) {
        Variant value = i < record.size() ? std::move(record[i]) : Variant();
        if (!(values_[first + i] == value)) {
            values_[first + i] = std::move(value);
        }
    }
    return old;
}

Record RecordStore::erase(std::size_t position) {
    Record old = Copy(position);
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(position * width_);
    values_.erase(first, first + static_cast<std::ptrdiff_t>(width_));
    --count_;
    return old;
}

void RecordStore::resize(std::size_t records) {
    values_.resize(records * width_);
    count_ = records;
}

void RecordStore::clear() {
    values_.clear();
    count_ = 0;
    chunks_.clear();
    free_ = nullptr;
    left_ = 0;
    chunked_ = 0;
}

std::span<Variant> RecordStore::AppendNulls() {
    values_.resize(values_.size() + width_);
    ++count_;
    return (*this)[count_ - 1];
}

void RecordStore::pop_back() {
    values_.resize(values_.size() - width_);
    --count_;
}

Variant RecordStore::Text(std::string_view text) {
    Variant::LengthOf(text);
    if (text.empty()) {
        return Variant(Variant::Borrow{}, {});
    }
    if (text.size() > left_) {
        const std::size_t size =
            std::max(text.size(), std::clamp(chunked_, kFirstChunk, kLargestChunk));
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        chunked_ += size;
        free_ = chunks_.back().get();
        left_ = size;
    }
    char* copy = free_;
    std::memcpy(copy, text.data(), text.size());
    free_ += text.size();
    left_ -= text.size();
    return Variant(Variant::Borrow{}, std::string_view(copy, text.size()));
}

} // namespace zr
