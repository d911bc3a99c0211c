/*
 * Keeps the highlighted row of a table view and the current record of its data set together, in
 * both directions. Changes in the data set arrive through the model's signals and end in
 * SelectRow; clicks, keys and selection changes go through GuardedMove, which runs MoveToRow and
 * then selects whatever row is current. The syncing_ flag stops the two directions from feeding
 * each other, and mouse and keyboard input moves the record before the base view selects.
 */
#include "app/DBGrid.h"

#include "app/ErrorBox.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>

#include <algorithm>

namespace zr {

TDBGrid::TDBGrid(TDataSet& dataSet, std::vector<TDBGridColumn> columns, QWidget* parent)
    : QTableView(parent), model_(new TDBGridModel(dataSet, std::move(columns), this)) {
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setFixedWidth(14);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setHighlightSections(false);
    for (int column = 0; column < static_cast<int>(model_->Columns().size()); ++column) {
        setColumnWidth(column, model_->Columns()[static_cast<std::size_t>(column)].Width);
    }
    // The selection stays as visible when the list loses the focus.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colours);

    connect(model_, &TDBGridModel::currentRowChanged, this, &TDBGrid::SelectRow);
    // A reset empties the view's selection, so the current row has to be selected again.
    connect(model_, &QAbstractItemModel::modelReset, this,
            [this] { SelectRow(model_->CurrentRow()); });
    // This signal also fires when SelectRow itself changes the current index; syncing_ tells the
    // two cases apart.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { OnViewRowChanged(current.row()); });
    SelectRow(model_->CurrentRow());
}

int TDBGrid::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TDBGrid::SelectRow(int row) {
    if (syncing_) {
        return;
    }
    // Set before touching the selection model, whose signals come straight back to
    // OnViewRowChanged and would start another move.
    syncing_ = true;
    if (row < 0 || row >= model_->rowCount()) {
        selectionModel()->clear();
    } else {
        const QModelIndex index = model_->index(row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
        scrollTo(index);
    }
    syncing_ = false;
}

void TDBGrid::MoveToRow(int row) {
    TDataSet& dataSet = model_->DataSet();
    // Staying on the current row returns before CheckBrowseMode, so a click there leaves an edit
    // in progress open.
    if (row < 0 || row == model_->CurrentRow()) {
        return;
    }
    // Both values are read before CheckBrowseMode, which can end the insertion; InsertRow would
    // then give -1.
    const int insertRow = model_->InsertRow();
    const int countBefore = dataSet.RecordCount();
    dataSet.CheckBrowseMode();
    // An abandoned insertion takes its row away from those after it.
    int record = row;
    // An unchanged count means the new record was not posted. With an insertion at row 2 among 5
    // records, a move to row 4 gives record 3 (RecNo 4) when it is abandoned; when it is posted
    // the count is 6 and row 4 stays record 4 (RecNo 5).
    if (insertRow >= 0 && dataSet.RecordCount() == countBefore && row > insertRow) {
        record = row - 1;
    }
    dataSet.SetRecNo(record + 1);
}

bool TDBGrid::GuardedMove(int row) {
    const auto move = [this, row] { MoveToRow(row); };
    const bool moved = Guard ? Guard(move) : RunGuarded(this, move);
    // The selection shows the current record, wherever the move left it.
    SelectRow(model_->CurrentRow());
    return moved;
}

void TDBGrid::OnViewRowChanged(int row) {
    if (!syncing_) {
        GuardedMove(row);
    }
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    pressRefused_ = false;
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // The view would select the clicked row after its current-row signal, whatever that signal
    // did; so the record moves first, and the view takes the press only when the row under the
    // mouse is then the current record (a failed post leaves it elsewhere; an abandoned
    // insertion moves the rows after it up).
    if (row >= 0 && row != model_->CurrentRow()) {
        GuardedMove(row);
        if (indexAt(position).row() != model_->CurrentRow()) {
            // Remembered until the release, because a drag passed on to the view could still
            // select rows after the press was withheld.
            pressRefused_ = true;
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void TDBGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!pressRefused_) {
        QTableView::mouseMoveEvent(event);
    }
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (pressRefused_) {
        pressRefused_ = false;
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (target.isValid() && target.row() != model_->CurrentRow()) {
        GuardedMove(target.row());
    }
    // Returning the current row, not the target's, keeps the view off a row the record did not
    // reach. An invalid target has column -1, which becomes 0.
    const int row = model_->CurrentRow();
    return row < 0 ? currentIndex() : model_->index(row, std::max(target.column(), 0));
}

} // namespace zr
