#pragma once

#include "data/table/GapVector.h"
#include "data/table/Variant.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zr {

// One value per field, in field order.
using Record = std::vector<Variant>;

class RecordStore;

// The values of one stored record, read-only, one per field of the store's width (null where
// the record holds nothing). Valid until the store changes.
class RecordView {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Variant;
        using difference_type = std::ptrdiff_t;
        using pointer = const Variant*;
        using reference = const Variant&;
        Iterator() = default;
        Iterator(const RecordView* view, std::size_t column) : view_(view), column_(column) {}
        const Variant& operator*() const { return (*view_)[column_]; }
        Iterator& operator++() {
            ++column_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++column_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.column_ == b.column_;
        }

    private:
        const RecordView* view_ = nullptr;
        std::size_t column_ = 0;
    };

    RecordView(const RecordStore& store, std::size_t record) : store_(&store), record_(record) {}
    const Variant& operator[](std::size_t column) const;
    std::size_t size() const;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    const RecordStore* store_;
    std::size_t record_;
};

// The records of a table. A record is kept in one of two ways, whichever is smaller: dense,
// one value per field side by side, or sparse, only its non-null values each with its column.
// A packet whose rows each name a few of thousands of fields so costs memory in proportion to
// the values it holds, while a full table keeps one value per field and nothing more.
//
// Texts given to Text() are copied into large chunks the store owns, so a loaded table costs
// no heap block per record nor per text, and freeing it a handful. Values handed out as a
// Record are copies that own their texts; the chunks stay until the store is cleared or
// destroyed (a text replaced by an edit keeps its place until then).
class RecordStore {
public:
    // A value of a sparse record and its column.
    struct Cell {
        std::uint32_t column = 0;
        Variant value;
    };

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

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    RecordView operator[](std::size_t record) const { return {*this, record}; }
    // The value of a column of a record; null past the width.
    const Variant& Value(std::size_t record, std::size_t column) const;
    // Changes one value of a record (a column past the width is ignored).
    void Set(std::size_t record, std::size_t column, Variant value);
    // A copy of a record's values.
    Record Copy(std::size_t record) const;
    // True when the record holds exactly these values (a value for each column).
    bool Equals(std::size_t record, const Record& values) const;
    // A hash of a record's values; a record and values it Equals have the same.
    std::uint64_t Hash(std::size_t record) const;
    static std::uint64_t Hash(const Record& values);
    // Calls visit(column, value) for each non-null value of the record, in column order.
    template <class Visit> void ForEachValue(std::size_t record, Visit&& visit) const {
        const Row& row = rows_[record];
        if (row.count == kDense) {
            for (std::size_t i = 0; i < width_; ++i) {
                if (!values_[row.start + i].IsNull()) {
                    visit(i, values_[row.start + i]);
                }
            }
            return;
        }
        for (std::size_t i = 0; i < row.count; ++i) {
            const Cell& cell = cells_[row.start + i];
            if (!cell.value.IsNull()) {
                visit(std::size_t{cell.column}, cell.value);
            }
        }
    }

    // Room for records without growing.
    void reserve(std::size_t records) { rows_.reserve(records); }
    std::size_t Capacity() const { return rows_.capacity(); }
    void ShrinkToFit();
    // Adds a record at the end, or at position. A record with fewer values than Width() gets
    // nulls; one with more widens the store (the other records get nulls).
    void push_back(Record record);
    void insert(std::size_t position, Record record);
    // Adds a record at the end from its non-null values, in ascending column order, each
    // column below Width() and named once. The cells are left empty.
    void AppendCells(std::vector<Cell>& cells);
    // For a reader filling a narrow table: a new last record of nulls, one value per column,
    // to be filled in place, and the removal of the last record.
    std::span<Variant> AppendNulls();
    void pop_back();
    // Room for the values of records whose values look like the last one's (a reader that
    // guessed how many rows come calls it after the first).
    void ReserveLike(std::size_t records, std::size_t mostBytes);
    // Replaces a record's values and returns the values it had. Values equal to the new ones
    // keep their text: a view of it (StringValue) stays valid.
    Record Replace(std::size_t position, Record record);
    // Removes a record and returns its values.
    Record erase(std::size_t position);
    // Keeps the first records, or adds records of nulls.
    void resize(std::size_t records);
    // Drops every record and text, and the room they took; the width stays.
    void clear();

    // A String value over a copy of text in the store's chunks, to be put in one of its records.
    // Raises DataError for a text of 4 GiB or more.
    Variant Text(std::string_view text);

private:
    static constexpr std::uint32_t kDense = 0xFFFFFFFF;
    // Where a record's values are: width_ values from values_[start] when dense, else count
    // cells from cells_[start], in ascending column order.
    struct Row {
        std::size_t start = 0;
        std::uint32_t count = 0;
    };

    // True when the record's non-null values take less room as cells.
    bool SparseFits(std::size_t present) const;
    // Stores the values of record at the end of values_ or cells_ and returns where they are.
    Row Store(Record& record);
    // Gives back the room of a record that moved or left.
    void Drop(const Row& row);
    // Moves every record's values together, dropping the room of those that moved or left,
    // once that room outgrows the rest.
    void CompactIfWasteful();
    void Widen(const Record& record);

    std::size_t width_ = 0;
    GapVector<Row> rows_; // in record order
    std::vector<Variant> values_;
    std::vector<Cell> cells_;
    std::size_t deadValues_ = 0; // slots of values_ and cells_ no record uses any more
    std::size_t deadCells_ = 0;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* free_ = nullptr;    // the unused end of the last chunk
    std::size_t left_ = 0;    // its length
    std::size_t chunked_ = 0; // bytes of all chunks, which sets the next chunk's size
};

inline const Variant& RecordView::operator[](std::size_t column) const {
    return store_->Value(record_, column);
}

inline std::size_t RecordView::size() const {
    return store_->Width();
}

} // namespace zr
