#pragma once

#include "app/HistoryPage.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QString>
#include <QTableView>

namespace zr::test {

// The history list as the user sees it: its rows in their shown order (sorted, searched).
inline int HistoryRows(const THistoryPage& page) {
    return page.GridRuns->model()->rowCount();
}

inline QVariant HistoryData(const THistoryPage& page, int row, int column,
                            int role = Qt::DisplayRole) {
    const QAbstractItemModel& model = *page.GridRuns->model();
    return model.data(model.index(row, column), role);
}

inline QString HistoryCell(const THistoryPage& page, int row, int column) {
    return HistoryData(page, row, column).toString();
}

// The shown row of task's run, or -1.
inline int HistoryRowOf(const THistoryPage& page, const QString& task) {
    for (int row = 0; row < HistoryRows(page); ++row) {
        if (HistoryCell(page, row, 1) == task) {
            return row;
        }
    }
    return -1;
}

// The shown row selected, or -1.
inline int HistorySelectedRow(const THistoryPage& page) {
    const QModelIndexList selected = page.GridRuns->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.front().row();
}

} // namespace zr::test
