#include "app/HistoryPage.h"

#include "app/DialogService.h"
#include "app/ErrorBox.h"
#include "app/HistoryModel.h"
#include "engine/TaskEngine.h"

#include <QCollator>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

const QString AllTasks = QStringLiteral("Toutes les tâches");

} // namespace

std::vector<std::string> TaskNamesInFrenchOrder(std::vector<std::string> names) {
    const QCollator collator = FrenchCollator();
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return collator.compare(VisibleInHistory(a), VisibleInHistory(b)) < 0;
    });
    return names;
}

THistoryPage::THistoryPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetHistory"));

    auto* filterLabel = new QLabel(QStringLiteral("&Tâche :"), this);
    ComboTask = new QComboBox(this);
    ComboTask->setObjectName(QStringLiteral("ComboTask"));
    ComboTask->addItem(AllTasks);
    ComboTask->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ButtonStopRun = new QPushButton(QStringLiteral("Arrêter l'exécution"), this);
    ButtonStopRun->setObjectName(QStringLiteral("ButtonStopRun"));
    ButtonStopRun->setEnabled(false);
    filterLabel->setBuddy(ComboTask);
    auto* searchLabel = new QLabel(QStringLiteral("&Rechercher :"), this);
    EditSearch = new QLineEdit(this);
    EditSearch->setObjectName(QStringLiteral("EditSearch"));
    EditSearch->setPlaceholderText(QStringLiteral("tâche ou résultat"));
    EditSearch->setClearButtonEnabled(true);
    EditSearch->setAccessibleName(QStringLiteral("Rechercher une tâche ou un résultat"));
    searchLabel->setBuddy(EditSearch);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(ComboTask, 1);
    filterRow->addWidget(searchLabel);
    filterRow->addWidget(EditSearch, 1);
    filterRow->addWidget(ButtonStopRun);

    Runs = new THistoryModel(this);
    ShownRuns = new THistorySortFilter(Runs);
    GridRuns = new QTableView(this);
    GridRuns->setObjectName(QStringLiteral("GridRuns"));
    GridRuns->setModel(ShownRuns);
    GridRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridRuns->setSelectionMode(QAbstractItemView::SingleSelection);
    GridRuns->setWordWrap(false);
    GridRuns->verticalHeader()->hide();
    GridRuns->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Newest start first until the user clicks another column's header.
    GridRuns->setSortingEnabled(true);
    GridRuns->sortByColumn(THistoryModel::ColumnStarted, Qt::DescendingOrder);
    // The start, the slot and the duration as wide as their texts, the result too up to a
    // share of the table (FitResultColumn); the task takes the rest, its tooltip shows the
    // command line.
    QHeaderView* header = GridRuns->horizontalHeader();
    for (const int column : {0, 2, 3}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    header->setSectionResizeMode(1, QHeaderView::Stretch);

    LabelOutput = new QLabel(QStringLiteral("Sortie de l'exécution sélectionnée"), this);
    MemoOutput = new QPlainTextEdit(this);
    MemoOutput->setObjectName(QStringLiteral("MemoOutput"));
    MemoOutput->setReadOnly(true);
    MemoOutput->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(filterRow);
    layout->addWidget(GridRuns, 3);
    layout->addWidget(LabelOutput);
    layout->addWidget(MemoOutput, 2);

    connect(ComboTask, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(EditSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::int64_t selected = SelectedId();
        ShownRuns->SetSearch(text.trimmed());
        // A selected run that the search hides is no longer selected; no other takes its place,
        // and the list shows its first rows. A selected run still shown stays in sight.
        if (SelectedId() != selected) {
            GridRuns->selectionModel()->clear();
            GridRuns->scrollToTop();
        } else if (selected != 0) {
            GridRuns->scrollTo(GridRuns->selectionModel()->selectedRows().front());
        }
        FitResultColumn();
    });
    connect(GridRuns->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        ShowOutput();
        RefreshStopButton();
    });
    connect(ButtonStopRun, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { ButtonStopRunClick(); }); });
}

void THistoryPage::SetSource(IControlHandler* source) {
    source_ = source;
    JournalChanged();
}

bool THistoryPage::IsRunning(std::int64_t runId) {
    if (source_ == nullptr || runId == 0) {
        return false;
    }
    const std::vector<std::int64_t> running = source_->RunningRuns();
    return std::find(running.begin(), running.end(), runId) != running.end();
}

void THistoryPage::RefreshStopButton() {
    const std::int64_t id = SelectedId();
    // A run already told to stop keeps going until its processes have ended.
    std::erase_if(stopping_, [this](std::int64_t run) { return !IsRunning(run); });
    ButtonStopRun->setEnabled(IsRunning(id) && !stopping_.contains(id));
}

void THistoryPage::ButtonStopRunClick() {
    const RunRow* run = SelectedRun();
    if (run == nullptr || source_ == nullptr) {
        return;
    }
    const std::int64_t id = run->Id;
    const QString name = VisibleInHistory(run->TaskName);
    const int answer = DialogService::Show(
        this, {QMessageBox::Question,
               QStringLiteral("Confirmation"),
               QStringLiteral("Arrêter l'exécution de la tâche « %1 » ?").arg(name),
               {QStringLiteral("&Oui"), QStringLiteral("&Non")}});
    if (answer != 0) {
        return;
    }
    // The run may have ended while the box was open.
    const ActionResult stopped = source_->StopRun(id);
    if (stopped.Done) {
        stopping_.insert(id);
    } else {
        DialogService::ShowInformation(this, QString::fromStdString(stopped.Message));
    }
    Refresh();
}

void THistoryPage::JournalChanged() {
    if (isVisible()) {
        Refresh();
    } else {
        stale_ = true;
    }
}

void THistoryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The fixed font of the output is loaded when the page is first seen, not at every start.
    if (!fixedFontSet_) {
        MemoOutput->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        fixedFontSet_ = true;
    }
    if (stale_) {
        Refresh();
    }
}

const RunRow* THistoryPage::SelectedRun() const {
    const QModelIndexList selected = GridRuns->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return nullptr;
    }
    const int row = ShownRuns->mapToSource(selected.front()).row();
    return row >= 0 ? &Runs->Rows()[static_cast<std::size_t>(row)] : nullptr;
}

std::int64_t THistoryPage::SelectedId() const {
    const RunRow* run = SelectedRun();
    return run != nullptr ? run->Id : 0;
}

void THistoryPage::RefreshTasks() {
    // Each entry shows the visible form of a name and keeps the name's own bytes, which the
    // journal's filter needs, as its data.
    const QVariant current = ComboTask->currentData();
    const std::vector<std::string> names = TaskNamesInFrenchOrder(source_->HistoryTaskNames());
    bool same = ComboTask->count() == static_cast<int>(names.size()) + 1;
    for (std::size_t i = 0; same && i < names.size(); ++i) {
        same = ComboTask->itemData(static_cast<int>(i) + 1).toByteArray().toStdString() == names[i];
    }
    if (same) {
        return;
    }
    const QSignalBlocker quiet(ComboTask);
    ComboTask->clear();
    ComboTask->addItem(AllTasks);
    for (const std::string& name : names) {
        ComboTask->addItem(VisibleInHistory(name), QByteArray::fromStdString(name));
    }
    ComboTask->setCurrentIndex(std::max(0, ComboTask->findData(current)));
}

void THistoryPage::Refresh() {
    stale_ = false;
    std::vector<RunRow> rows;
    if (source_ != nullptr) {
        RefreshTasks();
        const std::string filter = ComboTask->currentIndex() > 0
                                       ? ComboTask->currentData().toByteArray().toStdString()
                                       : std::string();
        rows = source_->History(kRowLimit, filter);
        // Newest start first: a time recorded late (a run missed while stopped) takes its
        // place by date, not by when it was written.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const RunRow& a, const RunRow& b) { return a.Started > b.Started; });
    }
    // The model tells the list only the rows that changed: the selection and the scroll stay.
    Runs->SetRows(std::move(rows));
    FitResultColumn();
    ShowOutput();
    RefreshStopButton();
}

void THistoryPage::FitResultColumn() {
    // A longer result is cut; its tooltip has the whole text.
    GridRuns->resizeColumnToContents(4);
    GridRuns->setColumnWidth(4, std::min(GridRuns->columnWidth(4), GridRuns->width() * 2 / 5));
}

void THistoryPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitResultColumn();
}

void THistoryPage::ShowOutput() {
    const RunRow* selected = SelectedRun();
    if (selected == nullptr) {
        MemoOutput->clear();
        return;
    }
    const RunRow& run = *selected;
    QString text = source_ != nullptr ? QString::fromStdString(source_->Output(run)) : QString();
    if (run.FailedStart()) {
        text = VisibleInHistory(run.Failure);
    } else if (run.OutputFile.empty() && text.isEmpty()) {
        text = QStringLiteral("(sortie non conservée)");
    }
    if (text == MemoOutput->toPlainText()) {
        return;
    }
    // A running start's output grows: stay at its end when the user was there.
    QScrollBar* bar = MemoOutput->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    MemoOutput->setPlainText(text);
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

} // namespace zr
