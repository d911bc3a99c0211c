/*
 * Presents a data set as a flat table: the records in order, plus one row while a record is being
 * inserted. Cells are read from the data set on demand; the only row state held here is rows_, the
 * count last announced to the views. Notifications enter at DataSetChanged, which either repaints
 * cells of the current row or calls Refresh to compare the live count with rows_ and then announce
 * the current row.
 */
#include "app/DBGridModel.h"

#include "data/table/Field.h"

namespace zr {

namespace {

// The field's display text of a row's value; a value that does not convert shows empty.
QString DisplayTextOf(const TField& field, const Variant& value) {
    try {
        return QString::fromStdString(field.DisplayTextOf(value));
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

TDBGridModel::TDBGridModel(TDataSet& dataSet, std::vector<TDBGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), dataSet_(dataSet), columns_(std::move(columns)) {
    // Names are resolved once, so CellText can fetch fields by index; entry i belongs to
    // columns_[i].
    for (const TDBGridColumn& column : columns_) {
        fieldIndexes_.push_back(dataSet_.FieldByName(column.FieldName).Index());
    }
    rows_ = rowCount();
    dataSet_.AddObserver(this);
}

TDBGridModel::~TDBGridModel() {
    // The data set is held by reference and is used here, so it has to outlive the model.
    dataSet_.RemoveObserver(this);
}

int TDBGridModel::InsertRow() const {
    return dataSet_.State() == DataSetState::Insert ? dataSet_.RecNo() - 1 : -1;
}

int TDBGridModel::CurrentRow() const {
    if (!dataSet_.Active() || rowCount() == 0) {
        return -1;
    }
    return dataSet_.RecNo() - 1;
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !dataSet_.Active()) {
        return 0;
    }
    // RecordCount leaves out the record being inserted: 5 records give 6 rows during an insertion.
    return dataSet_.RecordCount() + (dataSet_.State() == DataSetState::Insert ? 1 : 0);
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString TDBGridModel::CellText(int row, int column) const {
    const TField& field = dataSet_.Fields(fieldIndexes_[static_cast<std::size_t>(column)]);
    const DataSetState state = dataSet_.State();
    const bool editing = state == DataSetState::Edit || state == DataSetState::Insert;
    const auto& text = columns_[static_cast<std::size_t>(column)].Text;
    const auto show = [&](const Variant& value) {
        return text ? text(value) : DisplayTextOf(field, value);
    };
    // Values being edited are in the field, not yet in the stored records, so this row must not go
    // through RecordValue.
    if (editing && row == CurrentRow()) {
        return show(field.Value());
    }
    const int insertRow = InsertRow();
    // The inserted row has no stored record, so the rows after it are shifted by one: with the
    // insertion at row 2, row 3 reads record 2 while row 1 still reads record 1.
    const int record = insertRow >= 0 && row > insertRow ? row - 1 : row;
    return show(dataSet_.RecordValue(record, field.Index()));
}

void TDBGridModel::RefreshColumn(int column) {
    if (rows_ > 0 && column >= 0 && column < columnCount()) {
        emit dataChanged(index(0, column), index(rows_ - 1, column));
    }
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return CellText(index.row(), index.column());
    }
    return {};
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        if (section >= 0 && section < columnCount()) {
            return columns_[static_cast<std::size_t>(section)].Title;
        }
        return {};
    }
    // The marker column: an arrow on the current record, "I" while it is edited and "*" for
    // a new record.
    if (section != CurrentRow()) {
        return QString();
    }
    switch (dataSet_.State()) {
    case DataSetState::Insert:
        return QStringLiteral("*");
    case DataSetState::Edit:
        return QStringLiteral("I");
    default:
        return QStringLiteral("▶");
    }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void TDBGridModel::Refresh() {
    const int rows = rowCount();
    // A different count needs a reset, since dataChanged can only describe rows the views already
    // know. With the same count, repainting is enough.
    if (rows != rows_) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    } else if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
        // The row markers are header data, which dataChanged does not cover.
        emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
    // Sent last, so that listeners select among rows already announced.
    emit currentRowChanged(CurrentRow());
}

void TDBGridModel::DataSetChanged(TDataSet&, DataSetChange change, const TField* field) {
    switch (change) {
    case DataSetChange::UpdateRecord:
        return;
    case DataSetChange::FieldChanged:
        if (const int row = CurrentRow(); row >= 0 && row < rows_) {
            for (std::size_t column = 0; column < fieldIndexes_.size(); ++column) {
                // A null field repaints the whole row. The loop goes on after a match because two
                // columns may show the same field.
                if (field == nullptr || field->Index() == fieldIndexes_[column]) {
                    const QModelIndex cell = index(row, static_cast<int>(column));
                    emit dataChanged(cell, cell);
                }
            }
        }
        return;
    default:
        Refresh();
        return;
    }
}

} // namespace zr
