#include "app/HistoryPage.h"

#include "app/DialogService.h"
#include "app/ErrorBox.h"
#include "engine/TaskEngine.h"
#include "log/VisibleText.h"
#include "platform/LocalFormat.h"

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
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

const QString AllTasks = QStringLiteral("Toutes les tâches");

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// A task name, command line or start failure as the page shows it: the journal keeps the real
// text, the page shows its control characters visibly ("\x1B"), as the log does.
QString Visible(const std::string& text) {
    return QString::fromStdString(VisibleText(text));
}

} // namespace

std::vector<std::string> TaskNamesInFrenchOrder(std::vector<std::string> names) {
    // Accents and letter case second, numbers by their value: "échec" before "Succès",
    // "Copie 2" before "Copie 10".
    QCollator collator(QLocale(QLocale::French, QLocale::France));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return collator.compare(Visible(a), Visible(b)) < 0;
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

    GridRuns = new QTableWidget(0, 5, this);
    GridRuns->setObjectName(QStringLiteral("GridRuns"));
    GridRuns->setHorizontalHeaderLabels({QStringLiteral("Début"), QStringLiteral("Tâche"),
                                         QStringLiteral("Horaire"), QStringLiteral("Durée"),
                                         QStringLiteral("Résultat")});
    GridRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridRuns->setSelectionMode(QAbstractItemView::SingleSelection);
    GridRuns->setWordWrap(false);
    GridRuns->verticalHeader()->hide();
    GridRuns->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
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
    connect(EditSearch, &QLineEdit::textChanged, this, [this] { Refresh(); });
    connect(GridRuns, &QTableWidget::itemSelectionChanged, this, [this] {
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
    const int row = GridRuns->currentRow();
    const std::int64_t id = SelectedId();
    if (id == 0 || source_ == nullptr) {
        return;
    }
    const QString name = Visible(rows_[static_cast<std::size_t>(row)].TaskName);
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

std::int64_t THistoryPage::SelectedId() const {
    const int row = GridRuns->currentRow();
    if (row < 0 || row >= static_cast<int>(rows_.size()) || GridRuns->selectedItems().isEmpty()) {
        return 0;
    }
    return rows_[static_cast<std::size_t>(row)].Id;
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
        ComboTask->addItem(Visible(name), QByteArray::fromStdString(name));
    }
    ComboTask->setCurrentIndex(std::max(0, ComboTask->findData(current)));
}

void THistoryPage::Refresh() {
    stale_ = false;
    const std::int64_t selected = SelectedId();
    rows_.clear();
    if (source_ != nullptr) {
        RefreshTasks();
        const std::string filter = ComboTask->currentIndex() > 0
                                       ? ComboTask->currentData().toByteArray().toStdString()
                                       : std::string();
        rows_ = source_->History(kRowLimit, filter);
        // Newest start first: a time recorded late (a run missed while stopped) takes its
        // place by date, not by when it was written.
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const RunRow& a, const RunRow& b) { return a.Started > b.Started; });
    }

    const QSignalBlocker quiet(GridRuns);
    GridRuns->setRowCount(static_cast<int>(rows_.size()));
    int selectedRow = -1;
    const QString search = EditSearch->text().trimmed();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const RunRow& run = rows_[i];
        const int row = static_cast<int>(i);
        const QString cells[] = {Text(DateTimeText(run.Started)), Visible(run.TaskName),
                                 Text(run.TriggerText()), Text(run.DurationText()),
                                 Text(run.ResultText())};
        // The cells are changed in place, and only where their text changed: a refresh while
        // runs go leaves the other rows alone.
        for (int column = 0; column < 5; ++column) {
            QTableWidgetItem* item = GridRuns->item(row, column);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                GridRuns->setItem(row, column, item);
            }
            if (item->text() != cells[column]) {
                item->setText(cells[column]);
            }
            const QBrush colour = run.Failed() ? QBrush(Qt::red) : QBrush();
            if (item->foreground() != colour) {
                item->setForeground(colour);
            }
            const QString tip = column == 1   ? Visible(run.CommandLine)
                                : column == 4 ? cells[column]
                                              : QString();
            if (item->toolTip() != tip) {
                item->setToolTip(tip);
            }
        }
        // The search looks in the task's name and the result.
        const bool shown = search.isEmpty() || cells[1].contains(search, Qt::CaseInsensitive) ||
                           cells[4].contains(search, Qt::CaseInsensitive);
        if (GridRuns->isRowHidden(row) == shown) {
            GridRuns->setRowHidden(row, !shown);
        }
        if (run.Id == selected && shown) {
            selectedRow = row;
        }
    }
    if (selectedRow >= 0) {
        GridRuns->selectRow(selectedRow);
    } else {
        GridRuns->clearSelection();
    }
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
    const int row = GridRuns->currentRow();
    if (GridRuns->selectedItems().isEmpty() || row < 0 || row >= static_cast<int>(rows_.size())) {
        MemoOutput->clear();
        return;
    }
    const RunRow& run = rows_[static_cast<std::size_t>(row)];
    QString text = source_ != nullptr ? QString::fromStdString(source_->Output(run)) : QString();
    if (run.FailedStart()) {
        text = Visible(run.Failure);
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
