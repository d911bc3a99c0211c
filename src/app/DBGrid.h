#pragma once

#include "app/DBGridModel.h"

#include <QTableView>

#include <functional>

namespace zr {

// The read-only list of a table's records: one row per record, whole-row selection that
// follows the current record. Selecting a row makes its record current, posting (or
// abandoning) the record being edited first; when that post fails the selection stays.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    TDBGrid(TDataSet& dataSet, std::vector<TDBGridColumn> columns, QWidget* parent = nullptr);

    TDBGridModel& Model() const { return *model_; }
    // Row selected in the view; -1 when none.
    int SelectedRow() const;
    // What a click on row does: makes its record current (raises like the post does).
    void MoveToRow(int row);

    // Runs a handler of the grid and reports its error (the frame's error box by default).
    std::function<bool(const std::function<void()>&)> Guard;

private:
    void OnViewRowChanged(int row);
    void SelectRow(int row);

    TDBGridModel* model_;
    bool syncing_ = false;
};

} // namespace zr
