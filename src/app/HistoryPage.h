#pragma once

#include "control/ControlHandler.h"

#include <QWidget>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace zr {

class THistoryModel;
class THistorySortFilter;

// The "Historique" page: the latest starts of the run journal, newest first or sorted by the
// column the user clicks, failures in red, a filter by task and a search, the captured output of
// the selected start below the list, and a button that stops the selected run while it still
// goes.
class THistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit THistoryPage(QWidget* parent = nullptr);

    // Where the runs are read and stopped: the session (not owned); nullptr: nothing shown.
    void SetSource(IControlHandler* source);
    // Reads the journal again, keeping the filter, the sort, the selected start and the scroll:
    // only the rows that changed are told to the list.
    void Refresh();
    // The journal has changed: read again now when the page is on screen, else when it is
    // next shown (a program hidden in the tray does not rebuild a list nobody sees).
    void JournalChanged();

    // "Arrêter l'exécution": after the user confirms, stops the selected run's processes.
    void ButtonStopRunClick();

    // Rows shown at most.
    static constexpr std::size_t kRowLimit = 500;

    QComboBox* ComboTask = nullptr;
    // Shows only the rows whose task name or result holds its text (letter case ignored).
    QLineEdit* EditSearch = nullptr;
    // The runs the journal gave (newest first), and the same sorted and searched, as GridRuns
    // shows them.
    THistoryModel* Runs = nullptr;
    THistorySortFilter* ShownRuns = nullptr;
    QTableView* GridRuns = nullptr;
    QLabel* LabelOutput = nullptr;
    QPlainTextEdit* MemoOutput = nullptr;
    // Enabled only while the selected row is a run of this instance that still goes.
    QPushButton* ButtonStopRun = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RefreshTasks();
    // The result's column as wide as its longest text, at most two fifths of the table.
    void FitResultColumn();
    void ShowOutput();
    void RefreshStopButton();
    std::int64_t SelectedId() const;
    // The selected run; nullptr when none.
    const RunRow* SelectedRun() const;

    bool IsRunning(std::int64_t runId);

    IControlHandler* source_ = nullptr;
    // Runs stopped from this page whose processes have not ended yet.
    std::set<std::int64_t> stopping_;
    bool stale_ = false; // the journal changed while the page was hidden
    bool fixedFontSet_ = false;
};

// The task filter's order: names as a French reader sorts them.
std::vector<std::string> TaskNamesInFrenchOrder(std::vector<std::string> names);

} // namespace zr
