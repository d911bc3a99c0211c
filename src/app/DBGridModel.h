#pragma once

#include "data/table/DataSet.h"

#include <QAbstractTableModel>

#include <functional>
#include <string>
#include <vector>

namespace zr {

// One column of a data grid: the field shown, its title and its width in pixels.
struct TDBGridColumn {
    std::string FieldName;
    QString Title;
    int Width = 64;
    // When set, the cell shows this text made from the field's value instead of the value.
    std::function<QString(const Variant&)> Text;
};

// The rows of a table as a read-only item model: the posted records in table order, with the
// record being edited or inserted shown from its edit buffer at its place. The vertical header
// marks the current record.
class TDBGridModel : public QAbstractTableModel, public IDataSetObserver {
    Q_OBJECT
public:
    TDBGridModel(TDataSet& dataSet, std::vector<TDBGridColumn> columns, QObject* parent = nullptr);
    ~TDBGridModel() override;

    const std::vector<TDBGridColumn>& Columns() const { return columns_; }
    TDataSet& DataSet() const { return dataSet_; }

    // Row of the current record (the inserted one while inserting); -1 when there is none.
    int CurrentRow() const;
    // Row of the record being inserted, -1 when not inserting.
    int InsertRow() const;

    // Shows the cells of a column again (a column whose Text depends on more than the field).
    void RefreshColumn(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void DataSetChanged(TDataSet& dataSet, DataSetChange change, const TField* field) override;

signals:
    // The current record moved to row (or was refreshed there).
    void currentRowChanged(int row);

private:
    QString CellText(int row, int column) const;
    void Refresh();

    TDataSet& dataSet_;
    std::vector<TDBGridColumn> columns_;
    std::vector<int> fieldIndexes_;
    int rows_ = 0;
};

} // namespace zr
