#pragma once

#include "data/table/DataSet.h"
#include "session/Session.h"

#include <QFrame>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;

namespace zr {

class TDBCheckBox;
class TDBEdit;
class TDBGrid;
class Variant;

// The configuration page: the start-with-session band, the task list and the editor of the
// selected task. The task table, its file and the active task list belong to the session; the
// frame only shows them and forwards the user's actions.
class TFrameZirorori : public QFrame, private IDataSetObserver {
    Q_OBJECT
public:
    // Builds the controls bound to the session's task table (the session has read it).
    explicit TFrameZirorori(Session& session, QWidget* parent = nullptr);
    ~TFrameZirorori() override;

    // The editor's binding to the session's task table.
    TTaskStore& Store() { return session_.TaskEditor(); }
    TKVRClientDataSet& CDS() { return Store().CDS(); }
    std::string TaskFileName() const { return session_.TaskFileName(); }

    // The session's part, forwarded: with runAtStart, the session's Start.
    void RebuildTasks(bool runAtStart);
    void CheckTasks();

    // Works out each task's next start again for the list's "Prochaine exécution" column
    // ("en cours" while a run of the task still goes).
    void RefreshNextStarts();
    // That column's text for the task named name: empty when the name has no active task
    // (the first of that name counts, as for the start button).
    QString NextStartText(const std::string& name) const;
    // The "Dernier résultat" column's text: the result of the task's latest run in the
    // journal, empty when it has none.
    QString LastResultText(const std::string& name) const;

    // Start-with-session band.
    void RefreshStartIndicator();
    void SetStartWithWindows(bool enable);

    // Handlers. They raise like the operations they run; the buttons call them through
    // Guarded, which shows the error box.
    void ButtonAddClick(QObject* sender);
    void ButtonDeleteClick(QObject* sender);
    void ButtonDelH1Click(QObject* sender);
    void ButtonEnregistrerClick(QObject* sender);
    void ButtonLancerProcessClick(QObject* sender);
    void ButtonAddToStartmenuClick(QObject* sender);
    // "Annuler les modifications" (and Escape in the editor): after the user confirms, the
    // table is read again from the task file, the selected task kept.
    void ButtonAnnulerClick(QObject* sender);
    // Drops the changes not saved without asking: the table read again from the task file, the
    // selected task kept.
    void DropEdits();

    // The band's caption: the session starts with Windows there, with the user's session
    // elsewhere.
    static QString StartWithSessionCaption();
    // The table holds changes that are not in the task file.
    bool Unsaved();

    // Runs handler; on an error puts the focus in the edit box of a required field named by
    // the message, then shows the standard error box. True when no error occurred.
    bool Guarded(const std::function<void()>& handler);

    // The edit box bound to the field fieldName (letter case ignored), or nullptr.
    TDBEdit* EditForField(const std::string& fieldName) const;

    // Start-with-session band (Panel1).
    QFrame* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LabelStart = nullptr;
    QPushButton* ButtonAddToStartmenu = nullptr;
    // "Modifications non enregistrées", shown while the table differs from the task file.
    QLabel* LabelUnsaved = nullptr;
    // Task list (GroupBox2).
    QGroupBox* GroupBox2 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonDelete = nullptr;
    // The first step, shown in the list area while there is no task at all.
    QLabel* LabelEmpty = nullptr;
    // Editor of the selected task (GroupBox1).
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    TDBEdit* DBEditNom = nullptr;
    QLabel* Label4 = nullptr;
    TDBEdit* DBEdit1 = nullptr;
    QPushButton* ButtonDelH1 = nullptr;
    QLabel* Label5 = nullptr;
    TDBEdit* DBEdit2 = nullptr;
    QPushButton* ButtonDelH2 = nullptr;
    QLabel* Label6 = nullptr;
    TDBEdit* DBEdit3 = nullptr;
    QPushButton* ButtonDelH3 = nullptr;
    TDBCheckBox* DBCheckBox2 = nullptr;
    TDBCheckBox* DBCheckBox1 = nullptr;
    QLabel* Label7 = nullptr;
    TDBCheckBox* DBCheckBox9 = nullptr;
    QFrame* Panel2 = nullptr;
    TDBCheckBox* DBCheckBox3 = nullptr;
    TDBCheckBox* DBCheckBox4 = nullptr;
    TDBCheckBox* DBCheckBox5 = nullptr;
    TDBCheckBox* DBCheckBox6 = nullptr;
    TDBCheckBox* DBCheckBox7 = nullptr;
    TDBCheckBox* DBCheckBox8 = nullptr;
    TDBCheckBox* DBCheckBox10 = nullptr;
    QLabel* Label1 = nullptr;
    TDBEdit* DBEdit5 = nullptr;
    QPushButton* ButtonLancerProcess = nullptr;
    QPushButton* ButtonAnnuler = nullptr;
    QPushButton* ButtonEnregistrer = nullptr;

signals:
    // The active task list was built again (start-up, save).
    void tasksRebuilt();

private:
    void BuildBand();
    void BuildList();
    void BuildEditor();
    // The editor's rows, in the order of the focus chain.
    void BuildNameAndTimes();
    void BuildOptions();
    void BuildDays();
    void BuildCommand();
    // Controls of the editor (GroupBox1, placed in grid); the data-aware ones are bound to a
    // field of the task table and run their handlers through Guarded. A label is its control's
    // buddy and gives it its accessible name.
    TDBEdit* NewEdit(const char* name, const char* field, QLabel* label);
    QLabel* NewLabel(const char* name, const QString& text);
    // The "-" button that clears the time Tag (1 to 3).
    QPushButton* NewClearButton(const char* name, int tag);
    TDBCheckBox* NewCheckBox(QWidget* parent, const char* name, const QString& text,
                             const char* field, Variant checked, Variant unchecked);
    // The buttons, the Enter key and the shortcuts (Ctrl+S, Escape).
    void BuildKeys();
    // The band's unsaved mark, the empty list's line, the day boxes' state.
    void RefreshState();
    // Makes the task named name current when there is one (the first of that name).
    void SelectTaskNamed(const std::string& name);
    void DataSetChanged(TDataSet& dataSet, DataSetChange change, const TField* field) override;
    // Connects button's click to handler, through Guarded.
    void OnClick(QPushButton* button, void (TFrameZirorori::*handler)(QObject*));

    Session& session_;
    std::map<std::string, QString> nextStarts_;
    std::map<std::string, QString> lastResults_;
    QGridLayout* editorGrid_ = nullptr;
    // The selected task's name, followed while the user moves in the list; kept while the
    // table is read again or saved, so that the same task is selected afterwards.
    std::string selectedName_;
    bool holdSelection_ = false;
    // Last: it goes first, before anything its callback touches.
    Subscription tasksRebuilt_;
};

} // namespace zr
