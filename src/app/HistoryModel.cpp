/*
 * Turns run records into table cells, then sorts and searches them for a view. SetRows merges a
 * fresh list into the held one by run id and announces each step to the attached views. The proxy
 * reads the model back through data(): lessThan asks for the sort role, filterAcceptsRow for the
 * displayed text. Cells is the common source of the texts, so display, text sorting, search and
 * change detection agree on what a row says.
 */
#include "app/HistoryModel.h"

#include "log/VisibleText.h"
#include "platform/LocalFormat.h"

#include <QBrush>

#include <array>
#include <limits>
#include <set>

namespace zr {

namespace {

constexpr int ColumnCount = 5;

// The order must match the Column enum, because data() uses the column number as an index into
// this array.
std::array<QString, ColumnCount> Cells(const RunRow& run) {
    return {QString::fromStdString(DateTimeText(run.Started)), VisibleInHistory(run.TaskName),
            QString::fromStdString(run.TriggerText()), QString::fromStdString(run.DurationText()),
            QString::fromStdString(run.ResultText())};
}

// The two rows of a run show the same: the same cells, colour and tooltips.
bool SameLook(const RunRow& a, const RunRow& b) {
    // The command line is compared apart because it appears only in a tooltip, so the cells alone
    // would not reveal that it changed.
    return Cells(a) == Cells(b) && a.Failed() == b.Failed() && a.CommandLine == b.CommandLine;
}

} // namespace

QString VisibleInHistory(const std::string& text) {
    return QString::fromStdString(VisibleText(text));
}

QCollator FrenchCollator() {
    QCollator collator(QLocale(QLocale::French, QLocale::France));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

// Works by removal, an order check, then one merging pass. With runs 3, 2, 1 held and 4, 3, 2
// given, run 1 is removed, 3, 2 proves to be in the same order, then 4 is inserted at row 0 and
// the other two are matched in place.
void THistoryModel::SetRows(std::vector<RunRow> rows) {
    std::set<std::int64_t> kept;
    for (const RunRow& run : rows) {
        kept.insert(run.Id);
    }
    // The runs gone (the oldest, past the page's limit), from the end so that rows keep their
    // numbers until removed.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (!kept.contains(rows_[static_cast<std::size_t>(row)].Id)) {
            // Qt needs the begin and end calls right around the change, so that views and the
            // proxy can adjust their indexes and selection.
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
    }
    // The runs left keep their order among the new ones (newest first, new runs at the top);
    // any other change of order, and the first filling, are shown whole.
    std::vector<std::int64_t> left;
    std::set<std::int64_t> leftIds;
    for (const RunRow& run : rows_) {
        left.push_back(run.Id);
        leftIds.insert(run.Id);
    }
    // The surviving ids as the new list orders them; comparing this with left shows whether
    // inserting alone can lead from the old list to the new one.
    std::vector<std::int64_t> leftInNewOrder;
    for (const RunRow& run : rows) {
        if (leftIds.contains(run.Id)) {
            leftInNewOrder.push_back(run.Id);
        }
    }
    if (rows_.empty() || left != leftInNewOrder) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    // Before each step, the rows above i already equal the new list. As the survivors keep their
    // order, a row that does not match at i is a new run, and inserting it there pushes the
    // waiting survivors down by one.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i);
        if (i < rows_.size() && rows_[i].Id == rows[i].Id) {
            // Compared before the move below empties the new row. The record is replaced even when
            // it looks the same, since fields outside the cells, such as OutputFile, may differ.
            const bool changed = !SameLook(rows_[i], rows[i]);
            rows_[i] = std::move(rows[i]);
            if (changed) {
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            }
            continue;
        }
        beginInsertRows({}, row, row);
        rows_.insert(rows_.begin() + row, std::move(rows[i]));
        endInsertRows();
    }
}

int THistoryModel::RowOf(std::int64_t runId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Id == runId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int THistoryModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent, which would be a cell, gets 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const RunRow& run = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return Cells(run)[static_cast<std::size_t>(column)];
    case Qt::ForegroundRole:
        // An empty value leaves the view its normal text colour.
        return run.Failed() ? QVariant(QBrush(Qt::red)) : QVariant();
    case Qt::ToolTipRole:
        if (column == ColumnTask) {
            return VisibleInHistory(run.CommandLine);
        }
        return column == ColumnResult ? QVariant(Cells(run)[ColumnResult]) : QVariant();
    case SortRole:
        if (column == ColumnStarted) {
            return run.Started;
        }
        if (column == ColumnDuration) {
            // A row without a duration (a run still going, a time not run) sorts after every
            // duration.
            return run.DurationMs ? QVariant::fromValue(*run.DurationMs)
                                  : QVariant::fromValue(std::numeric_limits<qint64>::max());
        }
        // Texts reach lessThan as QString, which is how it knows to use the French collator.
        return Cells(run)[static_cast<std::size_t>(column)];
    default:
        return {};
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    static const QString titles[ColumnCount] = {QStringLiteral("Début"), QStringLiteral("Tâche"),
                                                QStringLiteral("Horaire"), QStringLiteral("Durée"),
                                                QStringLiteral("Résultat")};
    return titles[section];
}

// The model is both parent and source, so the proxy is destroyed with it.
THistorySortFilter::THistorySortFilter(THistoryModel* runs) : QSortFilterProxyModel(runs) {
    setSourceModel(runs);
    setSortRole(THistoryModel::SortRole);
}

void THistorySortFilter::SetSearch(const QString& text) {
    search_ = text;
    // Only the filter is evaluated again; the sort order does not depend on the search text.
    invalidateRowsFilter();
}

bool THistorySortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(THistoryModel::SortRole);
    const QVariant b = right.data(THistoryModel::SortRole);
    // Both indexes come from the sorted column, so the type of one side decides for both: texts go
    // to the collator, start and duration compare as numbers.
    if (a.typeId() == QMetaType::QString) {
        return collator_.compare(a.toString(), b.toString()) < 0;
    }
    return QVariant::compare(a, b) == QPartialOrdering::Less;
}

bool THistorySortFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (search_.isEmpty()) {
        return true;
    }
    const QAbstractItemModel& runs = *sourceModel();
    for (const int column : {THistoryModel::ColumnTask, THistoryModel::ColumnResult}) {
        // Searches the text as displayed, so control characters match in their visible form.
        if (runs.index(sourceRow, column, sourceParent)
                .data()
                .toString()
                .contains(search_, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace zr
