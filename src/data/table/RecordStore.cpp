/*
 * Keeps a table's records in two shared arrays, with one small Row per record saying where its
 * values lie. A dense record has count kDense and one slot per column in values_; a sparse one has
 * count cells in cells_, sorted by column, and a column without a cell reads as null. New data is
 * appended to these arrays whatever the record's position, since only rows_ carries the order.
 * Room that records leave behind is counted in deadValues_ and deadCells_ until CompactIfWasteful
 * packs the arrays again. Text copies characters into chunks that the store owns and returns a
 * Variant borrowing them.
 */
#include "data/table/RecordStore.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace zr {

namespace {

// Chunks grow with the texts held, from a few pages for a small table to a megabyte.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1 << 20;
// Room left by records that moved or left is taken back once it is this large and outgrows
// the room in use.
constexpr std::size_t kLeastWaste = 4096;

// Value returns a reference, so the null it gives for an absent cell must outlive the call.
const Variant kNull{};

} // namespace

// The chunks stay with other, which alone owns their characters. Row positions are indexes, not
// pointers, so they hold in the copied arrays as they are.
RecordStore::RecordStore(const RecordStore& other)
    : width_(other.width_), rows_(other.rows_), values_(other.values_), cells_(other.cells_),
      deadValues_(other.deadValues_), deadCells_(other.deadCells_) {}

RecordStore& RecordStore::operator=(const RecordStore& other) {
    if (this != &other) {
        // The copy is complete before anything here changes, so a failed allocation leaves this
        // store intact.
        RecordStore copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RecordStore::RecordStore(RecordStore&& other) noexcept
    : width_(other.width_), rows_(std::move(other.rows_)), values_(std::move(other.values_)),
      cells_(std::move(other.cells_)), deadValues_(std::exchange(other.deadValues_, 0)),
      deadCells_(std::exchange(other.deadCells_, 0)), chunks_(std::move(other.chunks_)),
      free_(std::exchange(other.free_, nullptr)), left_(std::exchange(other.left_, 0)),
      chunked_(std::exchange(other.chunked_, 0)) {
    // A moved GapVector still carries its old gap positions over an emptied vector, which would
    // make its size wrong; clear resets them. With the counters and free_ reset as well, other is
    // an empty store of the same width that can be filled again.
    other.rows_.clear();
    other.values_.clear();
    other.cells_.clear();
    other.chunks_.clear();
}

RecordStore& RecordStore::operator=(RecordStore&& other) noexcept {
    if (this != &other) {
        width_ = other.width_;
        rows_ = std::move(other.rows_);
        values_ = std::move(other.values_);
        cells_ = std::move(other.cells_);
        deadValues_ = std::exchange(other.deadValues_, 0);
        deadCells_ = std::exchange(other.deadCells_, 0);
        chunks_ = std::move(other.chunks_);
        free_ = std::exchange(other.free_, nullptr);
        left_ = std::exchange(other.left_, 0);
        chunked_ = std::exchange(other.chunked_, 0);
        other.rows_.clear();
        other.values_.clear();
        other.cells_.clear();
        other.chunks_.clear();
    }
    return *this;
}

void RecordStore::SetWidth(std::size_t width) {
    // The work below visits every record, so setting the same width again has to cost nothing.
    if (width == width_) {
        return;
    }
    std::vector<Variant> values;
    const std::size_t kept = std::min(width, width_);
    // Dense records are rebuilt at the new width in record order, which also leaves their dead
    // room behind. For example, going from 3 columns to 5 puts the second dense record at slot 5
    // and leaves its last two slots null. Sparse records need no change when the table widens.
    rows_.ForEach([&](Row& row) {
        if (row.count == kDense) {
            const std::size_t start = values.size();
            values.resize(start + width);
            std::move(values_.begin() + static_cast<std::ptrdiff_t>(row.start),
                      values_.begin() + static_cast<std::ptrdiff_t>(row.start + kept),
                      values.begin() + static_cast<std::ptrdiff_t>(start));
            row.start = start;
        } else {
            // Cells are in ascending column order: those past the new width are the last ones.
            const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row.start);
            const auto last = first + row.count;
            const auto past = std::lower_bound(
                first, last, width, [](const Cell& cell, auto w) { return cell.column < w; });
            for (auto cell = past; cell != last; ++cell) {
                // The cell stays in the array as dead room, so its value is released now instead
                // of at the next compaction.
                cell->value = Variant();
            }
            deadCells_ += static_cast<std::size_t>(last - past);
            row.count = static_cast<std::uint32_t>(past - first);
        }
    });
    values_ = std::move(values);
    deadValues_ = 0;
    width_ = width;
}

const Variant& RecordStore::Value(std::size_t record, std::size_t column) const {
    // A column past the width reads as null, and Set ignores it.
    if (column >= width_) {
        return kNull;
    }
    const Row& row = rows_[record];
    if (row.count == kDense) {
        return values_[row.start + column];
    }
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row.start);
    const auto last = first + row.count;
    // Binary search, which relies on a record's cells being in ascending column order.
    const auto found = std::lower_bound(first, last, column,
                                        [](const Cell& cell, auto c) { return cell.column < c; });
    return found != last && found->column == column ? found->value : kNull;
}

void RecordStore::Set(std::size_t record, std::size_t column, Variant value) {
    if (column >= width_) {
        return;
    }
    Row& row = rows_[record];
    if (row.count == kDense) {
        values_[row.start + column] = std::move(value);
        return;
    }
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row.start);
    const auto last = first + row.count;
    const auto found = std::lower_bound(first, last, column,
                                        [](const Cell& cell, auto c) { return cell.column < c; });
    if (found != last && found->column == column) {
        // Setting null keeps the cell with a null in it, so a sparse record may hold null cells as
        // well as absent ones.
        found->value = std::move(value);
        return;
    }
    // An absent cell already reads as null.
    if (value.IsNull()) {
        return;
    }
    // The record's cells move to the end with the new one among them.
    const std::size_t before = static_cast<std::size_t>(found - first);
    const std::size_t start = cells_.size();
    // Room for all the new cells is taken first: the loop appends to the array it reads from, and
    // a reallocation halfway would invalidate the cell being moved. Setting column 4 in a record
    // with cells 1 and 7 gives before = 1 and appends 1, 4, 7.
    cells_.reserve(start + row.count + 1);
    for (std::size_t i = 0; i < row.count; ++i) {
        if (i == before) {
            cells_.push_back({static_cast<std::uint32_t>(column), std::move(value)});
        }
        cells_.push_back(std::move(cells_[row.start + i]));
    }
    // The new column lies after all the others, or the record had no cells, so the loop never met
    // its place.
    if (before == row.count) {
        cells_.push_back({static_cast<std::uint32_t>(column), std::move(value)});
    }
    deadCells_ += row.count;
    // The old count has to be added to the dead room before the row is overwritten, and compaction
    // has to come after, because it follows the rows to find the live cells.
    row = {start, row.count + 1};
    CompactIfWasteful();
}

Record RecordStore::Copy(std::size_t record) const {
    // Starts with width_ nulls, so columns without a cell need no step of their own.
    Record result(width_);
    ForEachValue(record, [&](std::size_t column, const Variant& value) { result[column] = value; });
    return result;
}

bool RecordStore::Equals(std::size_t record, const Record& values) const {
    if (values.size() != width_) {
        return false;
    }
    for (std::size_t i = 0; i < width_; ++i) {
        // Value hides the layout, so a sparse and a dense record with the same values are equal.
        if (!(Value(record, i) == values[i])) {
            return false;
        }
    }
    return true;
}

namespace {

// Mixes one value into a hash; values that compare equal mix the same way.
std::uint64_t Mix(std::uint64_t hash, const Variant& value) {
    std::uint64_t bits = static_cast<std::uint64_t>(value.Type());
    switch (value.Type()) {
    case VarType::Null:
        break;
    case VarType::Boolean:
        bits ^= value.AsBoolean() ? 0x100 : 0;
        break;
    case VarType::Integer:
        bits ^= static_cast<std::uint64_t>(value.AsInteger());
        break;
    case VarType::Float:
    case VarType::DateTime: {
        const double number = value.Type() == VarType::Float ? value.AsFloat() : value.AsDateTime();
        if (number != 0) { // 0 and -0 are equal
            std::memcpy(&bits, &number, sizeof bits);
        }
        break;
    }
    case VarType::String:
        bits ^= std::hash<std::string_view>{}(value.StringValue());
        break;
    }
    hash = (hash ^ bits) * 0x100000001B3ull;
    // Multiplying carries a difference only towards the higher bits; the shift brings it back into
    // the low ones. Since each step depends on the hash so far, the order of the columns counts
    // too.
    return hash ^ (hash >> 29);
}

constexpr std::uint64_t kHashStart = 0xCBF29CE484222325ull;

} // namespace

// Absent cells are mixed as nulls, so the result does not depend on the layout and matches the
// overload for a Record of width_ values. Equal hashes do not prove equal records; Equals does.
// Strings go through std::hash, whose results hold only within one run of the program.
std::uint64_t RecordStore::Hash(std::size_t record) const {
    std::uint64_t hash = kHashStart;
    for (std::size_t i = 0; i < width_; ++i) {
        hash = Mix(hash, Value(record, i));
    }
    return hash;
}

std::uint64_t RecordStore::Hash(const Record& values) {
    std::uint64_t hash = kHashStart;
    for (const Variant& value : values) {
        hash = Mix(hash, value);
    }
    return hash;
}

bool RecordStore::SparseFits(std::size_t present) const {
    // Sparse is chosen only when it takes less room. If a Cell took 24 bytes and a Variant 16, a
    // record of 10 columns would be sparse with 6 values (144 < 160) and dense with 7 (168).
    // Testing for 0 first makes a record of nulls sparse even at width 0.
    return present == 0 || present * sizeof(Cell) < width_ * sizeof(Variant);
}

// The record must have been brought to width_ values beforehand. Its values are moved out, and the
// caller has to put the returned Row into rows_.
RecordStore::Row RecordStore::Store(Record& record) {
    const auto present = static_cast<std::size_t>(
        std::count_if(record.begin(), record.end(), [](const Variant& v) { return !v.IsNull(); }));
    if (SparseFits(present)) {
        const Row row{cells_.size(), static_cast<std::uint32_t>(present)};
        // Walking the columns upwards gives the cell order the binary searches need.
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (!record[i].IsNull()) {
                cells_.push_back({static_cast<std::uint32_t>(i), std::move(record[i])});
            }
        }
        return row;
    }
    const Row row{values_.size(), kDense};
    values_.resize(values_.size() + width_);
    std::move(record.begin(), record.end(),
              values_.begin() + static_cast<std::ptrdiff_t>(row.start));
    return row;
}

// Releases the values at once and counts their room as dead. The Row itself is left alone, so the
// caller must remove or replace it, or the same room would be counted twice.
void RecordStore::Drop(const Row& row) {
    if (row.count == kDense) {
        for (std::size_t i = 0; i < width_; ++i) {
            values_[row.start + i] = Variant();
        }
        deadValues_ += width_;
    } else {
        for (std::size_t i = 0; i < row.count; ++i) {
            cells_[row.start + i].value = Variant();
        }
        deadCells_ += row.count;
    }
}

void RecordStore::CompactIfWasteful() {
    // Each array is judged on its own. Dead slots must number at least kLeastWaste and be more
    // than half: 4096 of 8192 is left alone, 4097 of 8192 is packed. The live slots moved are thus
    // fewer than the dead ones gained, which keeps the cost per removal small.
    const bool values = deadValues_ >= kLeastWaste && deadValues_ * 2 > values_.size();
    const bool cells = deadCells_ >= kLeastWaste && deadCells_ * 2 > cells_.size();
    if (!values && !cells) {
        return;
    }
    std::vector<Variant> keptValues;
    std::vector<Cell> keptCells;
    if (values) {
        keptValues.reserve(values_.size() - deadValues_);
    }
    if (cells) {
        keptCells.reserve(cells_.size() - deadCells_);
    }
    rows_.ForEach([&](Row& row) {
        if (row.count == kDense && values) {
            const auto first = values_.begin() + static_cast<std::ptrdiff_t>(row.start);
            // first was taken from the old start, so the row can be pointed to its new place
            // before its values are moved there.
            row.start = keptValues.size();
            std::move(first, first + static_cast<std::ptrdiff_t>(width_),
                      std::back_inserter(keptValues));
        } else if (row.count != kDense && cells) {
            const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row.start);
            row.start = keptCells.size();
            std::move(first, first + row.count, std::back_inserter(keptCells));
        }
    });
    if (values) {
        values_ = std::move(keptValues);
        deadValues_ = 0;
    }
    if (cells) {
        cells_ = std::move(keptCells);
        deadCells_ = 0;
    }
}

void RecordStore::ShrinkToFit() {
    rows_.shrink_to_fit();
    values_.shrink_to_fit();
    cells_.shrink_to_fit();
}

// Widens every record to the longest one seen; a shorter record never narrows the table.
void RecordStore::Widen(const Record& record) {
    if (record.size() > width_) {
        SetWidth(record.size());
    }
}

void RecordStore::push_back(Record record) {
    insert(rows_.size(), std::move(record));
}

void RecordStore::insert(std::size_t position, Record record) {
    // Widening has to come before padding and storing, since both go by width_.
    Widen(record);
    record.resize(width_);
    const Row row = Store(record);
    rows_.insert(position, row);
}

// The cells must be in ascending column order with columns below width_, as nothing here sorts or
// checks them. Nulls are left out of a sparse record; in a dense one, columns without a cell stay
// null. The vector is emptied but keeps its capacity, so a caller can fill it again for the next
// record.
void RecordStore::AppendCells(std::vector<Cell>& cells) {
    const auto present = static_cast<std::size_t>(std::count_if(
        cells.begin(), cells.end(), [](const Cell& cell) { return !cell.value.IsNull(); }));
    Row row;
    if (SparseFits(present)) {
        row = {cells_.size(), static_cast<std::uint32_t>(present)};
        for (Cell& cell : cells) {
            if (!cell.value.IsNull()) {
                cells_.push_back(std::move(cell));
            }
        }
    } else {
        row = {values_.size(), kDense};
        values_.resize(values_.size() + width_);
        for (Cell& cell : cells) {
            values_[row.start + cell.column] = std::move(cell.value);
        }
    }
    rows_.push_back(row);
    cells.clear();
}

// The record is dense whatever it will hold, so the caller can write its values in place. The span
// points into values_ and is good only until that array next changes size or is packed.
std::span<Variant> RecordStore::AppendNulls() {
    const Row row{values_.size(), kDense};
    values_.resize(values_.size() + width_);
    rows_.push_back(row);
    return {values_.data() + row.start, width_};
}

void RecordStore::pop_back() {
    const Row row = rows_.back();
    rows_.pop_back();
    // A dense record at the very end of the array is cut off and leaves no dead room, which undoes
    // an AppendNulls or a dense push_back.
    if (row.count == kDense && row.start + width_ == values_.size()) {
        values_.resize(row.start);
    } else {
        Drop(row);
    }
}

void RecordStore::ReserveLike(std::size_t records, std::size_t mostBytes) {
    // The limit applies to each array separately, and records is the total to make room for, not
    // the number to add.
    rows_.reserve(std::min(records, mostBytes / sizeof(Row)));
    if (rows_.empty()) {
        return;
    }
    // The last record serves as a sample of the layout and size of those to come.
    const Row& last = rows_.back();
    if (last.count == kDense) {
        values_.reserve(std::min(records * width_, mostBytes / sizeof(Variant)));
    } else {
        cells_.reserve(std::min(records * last.count, mostBytes / sizeof(Cell)));
    }
}

Record RecordStore::Replace(std::size_t position, Record record) {
    Widen(record);
    record.resize(width_);
    // Taken after widening, so the returned record has the new width too, and before any value is
    // moved.
    Record old = Copy(position);
    Row& row = rows_[position];
    if (row.count == kDense) {
        // A value that stays the same keeps its slot untouched, so views of its text live on.
        for (std::size_t i = 0; i < width_; ++i) {
            if (!(values_[row.start + i] == record[i])) {
                values_[row.start + i] = std::move(record[i]);
            }
        }
        return old;
    }
    // A sparse record is stored again; a value that stays the same moves there as it is, its
    // text with it.
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row.start);
    for (auto cell = first; cell != first + row.count; ++cell) {
        if (cell->value == record[cell->column]) {
            record[cell->column] = std::move(cell->value);
        }
    }
    // The layout is chosen afresh, so a sparse record that has filled up becomes dense. Storing
    // may move the arrays but not rows_, so row stays valid; Drop needs its old contents and
    // therefore comes before the assignment.
    const Row stored = Store(record);
    Drop(row);
    row = stored;
    CompactIfWasteful();
    return old;
}

Record RecordStore::erase(std::size_t position) {
    Record old = Copy(position);
    // Dropped while the Row is still there to say where the values lie.
    Drop(rows_[position]);
    rows_.erase(position);
    CompactIfWasteful();
    return old;
}

void RecordStore::resize(std::size_t records) {
    for (std::size_t r = records; r < rows_.size(); ++r) {
        Drop(rows_[r]);
    }
    // Added records are sparse with no cells and read as nulls; sharing one start is harmless,
    // since a count of 0 covers no cell.
    rows_.resize(records, Row{cells_.size(), 0});
    CompactIfWasteful();
}

void RecordStore::clear() {
    rows_ = {};
    values_ = {};
    cells_ = {};
    deadValues_ = 0;
    deadCells_ = 0;
    // The values go before the chunks, since they may borrow text from them. The width is kept.
    chunks_.clear();
    free_ = nullptr;
    left_ = 0;
    chunked_ = 0;
}

Variant RecordStore::Text(std::string_view text) {
    Variant::LengthOf(text);
    if (text.empty()) {
        return Variant(Variant::Borrow{}, {});
    }
    if (text.size() > left_) {
        // A new chunk is as large as all the earlier ones together, within the two limits: 4096,
        // 4096, 8192, 16384 and so on up to a megabyte. A longer text gets a chunk of its own
        // size. What was left of the previous chunk is not used again.
        const std::size_t size =
            std::max(text.size(), std::clamp(chunked_, kFirstChunk, kLargestChunk));
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        chunked_ += size;
        free_ = chunks_.back().get();
        left_ = size;
    }
    char* copy = free_;
    // The characters stay where they are until the chunk is freed, even when chunks_ grows,
    // because only the pointers to the chunks move. Dropping a record does not give this room
    // back.
    std::memcpy(copy, text.data(), text.size());
    free_ += text.size();
    left_ -= text.size();
    return Variant(Variant::Borrow{}, std::string_view(copy, text.size()));
}

} // namespace zr
