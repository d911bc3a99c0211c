#pragma once

#include "app/DBGridModel.h"

#include <QTableView>

#include <functional>

namespace zr {

// The read-only list of a table's records: one row per record, whole-row selection that
// follows the current record. Selecting a row makes its record current, posting (or
// abandoning) the record being edited first; when that post fails the selection stays where it
// was, so the highlighted row is always the current record.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    TDBGrid(TDataSet& dataSet, std::vector<TDBGridColumn> columns, QWidget* parent = nullptr);

    TDBGridModel& Model() const { return *model_; }
    // Row highlighted in the view; -1 when none.
    int SelectedRow() const;
    // What a click on row does: makes its record current (raises like the post does).
    void MoveToRow(int row);

    // Runs a handler of the grid and reports its error (the frame's error box by default).
    std::function<bool(const std::function<void()>&)> Guard;

protected:
    // A click on another row moves the record first, before the view selects anything: when
    // the clicked row is not then the current one, the press (and the drag and release that
    // follow it) leave the view alone.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A key that moves to another row moves the record first, the same way; the view goes to
    // the current row wherever the move left it.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    // Runs MoveToRow(row) under Guard, then selects the current row; false when it raised.
    bool GuardedMove(int row);
    void OnViewRowChanged(int row);
    void SelectRow(int row);

    TDBGridModel* model_;
    bool syncing_ = false;
    bool pressRefused_ = false;
};

} // namespace zr
