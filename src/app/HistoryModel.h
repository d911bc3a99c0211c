#pragma once

#include "history/RunRow.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// A task name, command line or start failure as the history shows it: the journal keeps the real
// text, the page shows its control characters visibly ("\x1B"), as the log does.
QString VisibleInHistory(const std::string& text);
// Texts as a French reader sorts them: accents and letter case second, numbers by their value
// ("échec" before "Succès", "Copie 2" before "Copie 10").
QCollator FrenchCollator();

// The runs of the history page as a table: "Début", "Tâche", "Horaire", "Durée", "Résultat";
// failures in red, the task's command line and the whole result in tooltips. SetRows changes
// only the rows that changed, so that a view keeps its selection and its scroll while runs go.
class THistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColumnStarted, ColumnTask, ColumnTrigger, ColumnDuration, ColumnResult };
    // What a column sorts by: the start and the duration by their values, the others by
    // their texts.
    static constexpr int SortRole = Qt::UserRole;

    using QAbstractTableModel::QAbstractTableModel;

    // The rows the journal gave. A row of the same run id is changed in place (and told only
    // when a cell changed), runs no longer there are removed, new ones inserted at their
    // place. Rows keep the order given.
    void SetRows(std::vector<RunRow> rows);
    const std::vector<RunRow>& Rows() const { return rows_; }
    // The row of the run with that id; -1 when none.
    int RowOf(std::int64_t runId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<RunRow> rows_;
};

// The runs as the history page shows them: sorted by the column the user picked, the texts in
// French order, and only those whose task name or result holds the search text (letter case
// ignored).
class THistorySortFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit THistorySortFilter(THistoryModel* runs);

    void SetSearch(const QString& text);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QCollator collator_ = FrenchCollator();
    QString search_;
};

} // namespace zr
