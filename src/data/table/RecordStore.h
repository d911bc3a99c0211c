#pragma once

#include "data/table/Variant.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zr {

// One value per field, in field order.
using Record = std::vector<Variant>;

// The records of a table in one block: record i holds the values from i * Width() up to
// (i + 1) * Width(). Texts given to Text() are copied into large chunks the store owns, so a
// loaded table costs no heap block per record nor per text, and freeing it a handful.
//
// Values handed out as a Record are copies that own their texts; the chunks stay until the
// store is cleared or destroyed (a text replaced by an edit keeps its place until then).
class RecordStore {
public:
    RecordStore() = default;
    explicit RecordStore(std::size_t width) : width_(width) {}
    // The copy's texts are its own (copied out of the chunks).
    RecordStore(const RecordStore& other);
    RecordStore& operator=(const RecordStore& other);
    // The moved-from store is left empty, with its width.
    RecordStore(RecordStore&& other) noexcept;
    RecordStore& operator=(RecordStore&& other) noexcept;
    ~RecordStore() = default;

    // The number of values of each record.
    std::size_t Width() const { return width_; }
    // Gives every record width values: nulls added at the end, or the last values dropped.
    void SetWidth(std::size_t width);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::span<const Variant> operator[](std::size_t record) const {
        return {values_.data() + record * width_, width_};
    }
    std::span<Variant> operator[](std::size_t record) {
        return {values_.data() + record * width_, width_};
    }
    // A copy of a record's values.
    Record Copy(std::size_t record) const;

    void reserve(std::size_t records) { values_.reserve(records * width_); }
    // Room for records without growing.
    std::size_t Capacity() const { return width_ == 0 ? count_ : values_.capacity() / width_; }
    void ShrinkToFit() { values_.shrink_to_fit(); }
    // Adds a record at the end, or at position. A record with fewer values than Width() gets
    // nulls; one with more widens the store (the other records get nulls).
    void push_back(Record record);
    void insert(std::size_t position, Record record);
    // Replaces a record's values and returns the values it had. Values equal to the new ones
    // are left as they are: a view of their text (StringValue) stays valid.
    Record Replace(std::size_t position, Record record);
    // Removes a record and returns its values.
    Record erase(std::size_t position);
    // Keeps the first records, or adds records of nulls.
    void resize(std::size_t records);
    // Drops every record and text; the width stays.
    void clear();

    // For a reader filling the store: a new last record of nulls, and its removal.
    std::span<Variant> AppendNulls();
    void pop_back();
    // A String value over a copy of text in the store's chunks, to be put in one of its records.
    // Raises DataError for a text of 4 GiB or more.
    Variant Text(std::string_view text);

private:
    // Moves the values of record into the slots at values_[first], nulls after them.
    void Place(std::size_t first, Record& record);
    void Widen(const Record& record);

    std::size_t width_ = 0;
    std::size_t count_ = 0;
    std::vector<Variant> values_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* free_ = nullptr;    // the unused end of the last chunk
    std::size_t left_ = 0;    // its length
    std::size_t chunked_ = 0; // bytes of all chunks, which sets the next chunk's size
};

} // namespace zr
