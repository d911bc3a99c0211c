/*
 * Builds the configuration page on top of the session's task table and keeps its controls in step
 * with that table. The constructor creates the band, the list, the editor and the keys, and only
 * then starts observing the table and the session's rebuild event. Button clicks pass through
 * OnClick and Guarded, which turns an exception into an error box; table notices come back through
 * DataSetChanged, which follows the selected task and ends in RefreshState. selectedName_ and
 * holdSelection_ carry the selection across a save or a re-read: the flag stops the tracking, and
 * whoever clears it selects the task again by name.
 */
#include "app/FrameZirorori.h"

#include "app/DBCheckBox.h"
#include "app/DBEdit.h"
#include "app/DBGrid.h"
#include "app/DialogService.h"
#include "app/ErrorBox.h"
#include "data/table/DataError.h"
#include "data/table/Field.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LocalFormat.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace zr {

namespace {

const QColor FrameColour(142, 155, 204);
const QColor PanelColour(192, 192, 192);
const QColor StartLabelColour(250, 235, 215);

// A child widget shows its parent's background unless autoFillBackground is on, so setting the
// palette colour alone would change nothing visible.
void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void SetBold(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

// Returns the pointer with its own type, so that a control can be created, named and stored in its
// member in one expression.
template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A caption as a screen reader says it: without its mnemonic's "&" and the closing colon.
QString Spoken(QString caption) {
    // "&Désignation de la tâche :" loses its "&", then its colon, which leaves "Désignation de la
    // tâche " with a trailing space; the second trim removes it. Every "&" goes, so a caption
    // could not keep a literal one.
    caption.remove(QLatin1Char('&'));
    caption = caption.trimmed();
    if (caption.endsWith(QLatin1Char(':'))) {
        caption.chop(1);
    }
    return caption.trimmed();
}

} // namespace

QString TFrameZirorori::StartWithSessionCaption() {
#ifdef _WIN32
    return QStringLiteral("Démarrage de Zirorori au lancement de Windows");
#else
    return QStringLiteral("Démarrage de Zirorori à l'ouverture de session");
#endif
}

TFrameZirorori::TFrameZirorori(Session& session, QWidget* parent)
    : QFrame(parent), session_(session) {
    setObjectName(QStringLiteral("Zirorori"));
    SetBackground(this, FrameColour);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 3, 6, 7);
    layout->setSpacing(6);
    // These three calls create Panel1, GroupBox2 and GroupBox1, so they must run before the layout
    // takes those pointers.
    BuildBand();
    BuildList();
    BuildEditor();
    layout->addWidget(Panel1);
    // The list takes what the window gains; the editor keeps its height.
    layout->addWidget(GroupBox2, 1);
    layout->addWidget(GroupBox1);

    ButtonAnnuler =
        Named(new QPushButton(QStringLiteral("Annuler les m&odifications"), this), "ButtonAnnuler");
    ButtonAnnuler->setToolTip(QStringLiteral("Revenir à la liste des tâches enregistrée (Échap)"));
    OnClick(ButtonAnnuler, &TFrameZirorori::ButtonAnnulerClick);
    ButtonEnregistrer =
        Named(new QPushButton(QStringLiteral("&Enregistrer"), this), "ButtonEnregistrer");
    ButtonEnregistrer->setToolTip(QStringLiteral("Enregistrer la liste des tâches (Ctrl+S)"));
    OnClick(ButtonEnregistrer, &TFrameZirorori::ButtonEnregistrerClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonAnnuler);
    buttons->addWidget(ButtonEnregistrer);
    layout->addLayout(buttons);

    // Needs every button to exist: it searches the frame for them and connects the shortcuts to
    // ButtonEnregistrer and ButtonAnnuler.
    BuildKeys();
    resize(446, 492);

    CDS().AddObserver(this);
    // The start and result texts are read before the task is selected again. The flag is cleared
    // before SelectTaskNamed runs, so that the notice of the final position is followed like a
    // move by the user. The frame's own signal comes last, when its listeners can find the page up
    // to date.
    tasksRebuilt_ = session_.Events().TasksRebuilt.Subscribe([this] {
        RefreshStartIndicator();
        RefreshNextStarts();
        if (holdSelection_) {
            holdSelection_ = false;
            SelectTaskNamed(selectedName_);
        }
        RefreshState();
        emit tasksRebuilt();
    });
    RefreshState();
}

TFrameZirorori::~TFrameZirorori() {
    // Comes before the controls are deleted, so that a notice raised while they go cannot reach
    // DataSetChanged and, through RefreshState, a control already deleted.
    CDS().RemoveObserver(this);
    // The bound controls leave the table before it goes.
    const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Left to the base class, the children would be deleted after the frame's own members,
    // although their Guard and column lambdas still refer to this frame. Direct children are
    // enough, since each one deletes its own descendants.
    qDeleteAll(children);
}

void TFrameZirorori::BuildBand() {
    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    SetBackground(Panel1, PanelColour);

    Label2 = Named(new QLabel(StartWithSessionCaption(), Panel1), "Label2");
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The dots stay until RefreshStartIndicator first runs; the constructor does not call it, the
    // rebuild callback does.
    LabelStart = Named(new QLabel(QStringLiteral("......"), Panel1), "LabelStart");
    SetBold(LabelStart);
    SetBackground(LabelStart, StartLabelColour);
    LabelStart->setAlignment(Qt::AlignCenter);
    // Sized for the longer of the two states, so that the row does not shift when the text changes
    // between "activé" and "désactivé". The button below is sized for "Désactiver" for the same
    // reason.
    LabelStart->setMinimumWidth(
        LabelStart->fontMetrics().horizontalAdvance(QStringLiteral("désactivé")) + 8);

    ButtonAddToStartmenu =
        Named(new QPushButton(QStringLiteral("Activer"), Panel1), "ButtonAddToStartmenu");
    ButtonAddToStartmenu->setAccessibleName(Spoken(StartWithSessionCaption()));
    ButtonAddToStartmenu->setMinimumWidth(
        ButtonAddToStartmenu->fontMetrics().horizontalAdvance(QStringLiteral("Désactiver")) + 24);
    OnClick(ButtonAddToStartmenu, &TFrameZirorori::ButtonAddToStartmenuClick);

    LabelUnsaved =
        Named(new QLabel(QStringLiteral("Modifications non enregistrées"), Panel1), "LabelUnsaved");
    SetBold(LabelUnsaved);
    QPalette warning = LabelUnsaved->palette();
    warning.setColor(QPalette::WindowText, QColor(160, 0, 0));
    LabelUnsaved->setPalette(warning);
    LabelUnsaved->hide();

    auto* row = new QHBoxLayout;
    row->addWidget(Label2, 1);
    row->addWidget(LabelStart);
    row->addWidget(ButtonAddToStartmenu);
    auto* band = new QVBoxLayout(Panel1);
    band->setContentsMargins(6, 3, 5, 3);
    band->setSpacing(2);
    band->addLayout(row);
    band->addWidget(LabelUnsaved);
}

void TFrameZirorori::BuildList() {
    GroupBox2 = Named(new QGroupBox(QStringLiteral("Liste des tâches"), this), "GroupBox2");
    SetBackground(GroupBox2, PanelColour);

    // Three of the four columns are bound to "nom". The last two use the name as a key and show
    // what NextStartText and LastResultText find for it, so two tasks with the same name show the
    // same texts. RefreshNextStarts addresses these columns by position, 2 and 3, and must follow
    // any change of order here.
    DBGrid1 =
        Named(new TDBGrid(CDS(),
                          {{"nom", QStringLiteral("Désignation"), 200, {}},
                           {"actif", QStringLiteral("Activer"), 45, {}},
                           {"nom", QStringLiteral("Prochaine exécution"), 150,
                            [this](const Variant& name) {
                                return name.IsNull() ? QString() : NextStartText(name.AsString());
                            }},
                           {"nom", QStringLiteral("Dernier résultat"), 110,
                            [this](const Variant& name) {
                                return name.IsNull() ? QString() : LastResultText(name.AsString());
                            }}},
                          GroupBox2),
              "DBGrid1");
    DBGrid1->Guard = [this](const std::function<void()>& handler) { return Guarded(handler); };
    DBGrid1->setAccessibleName(QStringLiteral("Liste des tâches"));
    // Tab leaves the list for the next control; the arrow keys move in it.
    DBGrid1->setTabKeyNavigation(false);
    DBGrid1->setMinimumHeight(DBGrid1->fontMetrics().height() * 5);
    // The name takes the width the others leave; they are as wide as their texts.
    QHeaderView* header = DBGrid1->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < DBGrid1->model()->columnCount(); ++column) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }

    LabelEmpty =
        Named(new QLabel(QStringLiteral("Aucune tâche : « Ajouter une tâche » pour commencer"),
                         GroupBox2),
              "LabelEmpty");
    LabelEmpty->setAlignment(Qt::AlignCenter);
    LabelEmpty->hide();

    ButtonAdd =
        Named(new QPushButton(QStringLiteral("&Ajouter une tâche"), GroupBox2), "ButtonAdd");
    SetBold(ButtonAdd);
    OnClick(ButtonAdd, &TFrameZirorori::ButtonAddClick);

    ButtonDelete =
        Named(new QPushButton(QStringLiteral("&Supprimer la tâche sélectionnée"), GroupBox2),
              "ButtonDelete");
    OnClick(ButtonDelete, &TFrameZirorori::ButtonDeleteClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonAdd);
    buttons->addStretch(1);
    buttons->addWidget(ButtonDelete);
    auto* list = new QVBoxLayout(GroupBox2);
    list->setContentsMargins(8, 6, 8, 6);
    list->addWidget(LabelEmpty);
    list->addWidget(DBGrid1, 1);
    list->addLayout(buttons);
}

void TFrameZirorori::BuildEditor() {
    GroupBox1 = Named(new QGroupBox(QStringLiteral("Configuration de la tâche sélectionnée"), this),
                      "GroupBox1");
    SetBackground(GroupBox1, PanelColour);
    editorGrid_ = new QGridLayout(GroupBox1);
    editorGrid_->setContentsMargins(8, 6, 8, 8);
    editorGrid_->setHorizontalSpacing(4);
    editorGrid_->setVerticalSpacing(4);

    // Qt chains the focus in the order in which widgets are created, so the order of these calls,
    // and of the controls inside them, is also the order of the Tab key.
    BuildNameAndTimes();
    BuildOptions();
    BuildDays();
    BuildCommand();
    // The column of the options takes the width the area gains.
    editorGrid_->setColumnStretch(4, 1);
}

// The editor's grid: the labels in column 0, the time boxes in 1, their "-" buttons in 2, a gap
// in 3, the options in 4 and 5; the name, the days and the command line span the width.
void TFrameZirorori::BuildNameAndTimes() {
    Label3 = NewLabel("Label3", QStringLiteral("&Désignation de la tâche :"));
    SetBold(Label3);
    DBEditNom = NewEdit("DBEditNom", "nom", Label3);
    SetBold(DBEditNom);
    editorGrid_->addWidget(Label3, 0, 0, 1, 3);
    editorGrid_->addWidget(DBEditNom, 0, 3, 1, 3);

    Label4 = NewLabel("Label4", QStringLiteral("Heure &1"));
    DBEdit1 = NewEdit("DBEdit1", "H1", Label4);
    ButtonDelH1 = NewClearButton("ButtonDelH1", 1);
    Label5 = NewLabel("Label5", QStringLiteral("Heure &2"));
    DBEdit2 = NewEdit("DBEdit2", "H2", Label5);
    ButtonDelH2 = NewClearButton("ButtonDelH2", 2);
    Label6 = NewLabel("Label6", QStringLiteral("Heure &3"));
    DBEdit3 = NewEdit("DBEdit3", "H3", Label6);
    ButtonDelH3 = NewClearButton("ButtonDelH3", 3);
    const int timeWidth = DBEdit1->fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 16;
    // The three times fill rows 1 to 3, next to the options that BuildOptions puts on the same
    // rows in column 4. A fourth time would land on row 4, which Panel2 spans entirely.
    int row = 1;
    for (auto [label, box, clear] :
         {std::tuple{Label4, DBEdit1, ButtonDelH1}, std::tuple{Label5, DBEdit2, ButtonDelH2},
          std::tuple{Label6, DBEdit3, ButtonDelH3}}) {
        // The width follows the font but never goes under 72: a "00:00" 40 pixels wide gives 40 +
        // 16 = 56, hence 72, while one 60 pixels wide gives 76.
        box->setFixedWidth(std::max(72, timeWidth));
        box->setPlaceholderText(QStringLiteral("HH:MM"));
        editorGrid_->addWidget(label, row, 0);
        editorGrid_->addWidget(box, row, 1);
        editorGrid_->addWidget(clear, row, 2);
        ++row;
    }
    editorGrid_->setColumnMinimumWidth(3, 12);
}

void TFrameZirorori::BuildOptions() {
    DBCheckBox2 = NewCheckBox(GroupBox1, "DBCheckBox2", QStringLiteral("Tâche a&ctive ?"), "actif",
                              Variant(true), Variant(false));
    DBCheckBox1 =
        NewCheckBox(GroupBox1, "DBCheckBox1", QStringLiteral("Exécuter au démarra&ge de Zirorori"),
                    "ExecOnStart", Variant(true), Variant(false));
    Label7 = NewLabel("Label7", QStringLiteral("Jours"));
    // Checked: every day (selectDays 0); unchecked: only the weekdays ticked below.
    DBCheckBox9 = NewCheckBox(GroupBox1, "DBCheckBox9", QStringLiteral("&Tous les jours"),
                              "selectDays", Variant(0), Variant(1));
    DBCheckBox9->OtherValuesUnchecked = true;
    Label7->setBuddy(DBCheckBox9);
    // RefreshState reads the box itself and not the field, so the weekday boxes are enabled or
    // greyed as soon as this one is clicked. A change that arrives while the page is still being
    // built is ignored there.
    connect(DBCheckBox9, &QCheckBox::stateChanged, this, [this] { RefreshState(); });

    editorGrid_->addWidget(DBCheckBox2, 1, 4, 1, 2);
    editorGrid_->addWidget(DBCheckBox1, 2, 4, 1, 2);
    auto* days = new QHBoxLayout;
    days->addWidget(Label7);
    days->addWidget(DBCheckBox9, 1);
    editorGrid_->addLayout(days, 3, 4, 1, 2);
}

void TFrameZirorori::BuildDays() {
    Panel2 = Named(new QFrame(GroupBox1), "Panel2");
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Sunken);
    SetBackground(Panel2, PanelColour);
    Panel2->setAccessibleName(QStringLiteral("Jours de la semaine"));
    auto* grid = new QGridLayout(Panel2);
    grid->setContentsMargins(8, 3, 8, 3);
    grid->setVerticalSpacing(2);
    const auto day = [&](const char* name, const char* text, const char* field, int row,
                         int column) {
        TDBCheckBox* box =
            NewCheckBox(Panel2, name, QString::fromUtf8(text), field, Variant(1), Variant(0));
        // A day never set (a new task) is not a day chosen.
        box->OtherValuesUnchecked = true;
        box->EmptyUnchecked = true;
        grid->addWidget(box, row, column);
        return box;
    };
    // The mnemonic letters are unique within the frame, which is why some sit inside the word: "r"
    // for Mercredi because Mardi has "M", "i" for Samedi because the delete button has "S", "n"
    // for Dimanche because the name's label has "D". With a shared letter, Qt would only move the
    // focus from one control to the other instead of acting.
    DBCheckBox3 = day("DBCheckBox3", "&Lundi", "lundi", 0, 0);
    DBCheckBox4 = day("DBCheckBox4", "&Mardi", "mardi", 0, 1);
    DBCheckBox5 = day("DBCheckBox5", "Me&rcredi", "mercredi", 0, 2);
    DBCheckBox6 = day("DBCheckBox6", "&Jeudi", "jeudi", 0, 3);
    DBCheckBox7 = day("DBCheckBox7", "&Vendredi", "vendredi", 1, 0);
    DBCheckBox8 = day("DBCheckBox8", "Samed&i", "samedi", 1, 1);
    DBCheckBox10 = day("DBCheckBox10", "Dima&nche", "dimanche", 1, 2);
    for (int column = 0; column < 4; ++column) {
        grid->setColumnStretch(column, 1);
    }
    editorGrid_->addWidget(Panel2, 4, 0, 1, 6);
}

void TFrameZirorori::BuildCommand() {
    Label1 = NewLabel("Label1", QStringLiteral("Tâche à e&xécuter :"));
    DBEdit5 = NewEdit("DBEdit5", "tache", Label1);
    ButtonLancerProcess = Named(new QPushButton(QStringLiteral("Exécuter la tâc&he"), GroupBox1),
                                "ButtonLancerProcess");
    ButtonLancerProcess->setToolTip(
        QStringLiteral("Exécuter maintenant la tâche telle qu'elle est enregistrée"));
    OnClick(ButtonLancerProcess, &TFrameZirorori::ButtonLancerProcessClick);
    editorGrid_->addWidget(Label1, 5, 0, 1, 6);
    auto* command = new QHBoxLayout;
    command->addWidget(DBEdit5, 1);
    command->addWidget(ButtonLancerProcess);
    editorGrid_->addLayout(command, 6, 0, 1, 6);
}

void TFrameZirorori::BuildKeys() {
    // Enter on a focused button presses it, as Space does.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(true);
    }
    auto* save = new QShortcut(QKeySequence::Save, this);
    save->setContext(Qt::WidgetWithChildrenShortcut);
    // Goes through the button's click, so the shortcut takes the same guarded path as the mouse
    // and does nothing while the button is disabled.
    connect(save, &QShortcut::activated, ButtonEnregistrer, &QPushButton::click);
    // Owned by the editor's group and not by the frame, so Escape pressed while the focus is in
    // the task list does not cancel anything.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), GroupBox1);
    cancel->setContext(Qt::WidgetWithChildrenShortcut);
    connect(cancel, &QShortcut::activated, ButtonAnnuler, &QPushButton::click);
}

TDBEdit* TFrameZirorori::NewEdit(const char* name, const char* field, QLabel* label) {
    auto* box = Named(new TDBEdit(GroupBox1), name);
    box->Guard = [this](const std::function<void()>& handler) { return Guarded(handler); };
    box->SetDataField(&CDS(), field);
    label->setBuddy(box);
    // The label must have its final text by now, since the name is copied from it once. Guarded
    // also uses this name in its message: for DBEditNom it gives "Le champ « Désignation de la
    // tâche » doit avoir une valeur".
    box->setAccessibleName(Spoken(label->text()));
    return box;
}

QLabel* TFrameZirorori::NewLabel(const char* name, const QString& text) {
    return Named(new QLabel(text, GroupBox1), name);
}

QPushButton* TFrameZirorori::NewClearButton(const char* name, int tag) {
    auto* button = Named(new QPushButton(QStringLiteral("-"), GroupBox1), name);
    SetBold(button);
    // One handler serves the three buttons and builds the field name from this number: the button
    // made with tag 2 clears the field "H2". The tag must therefore match the suffix of an
    // existing field.
    button->setProperty("Tag", tag);
    const QString clear = QStringLiteral("Effacer l'heure %1").arg(tag);
    button->setAccessibleName(clear);
    button->setToolTip(clear);
    const int side = button->fontMetrics().height() + 10;
    button->setFixedSize(side, side);
    OnClick(button, &TFrameZirorori::ButtonDelH1Click);
    return button;
}

TDBCheckBox* TFrameZirorori::NewCheckBox(QWidget* parent, const char* name, const QString& text,
                                         const char* field, Variant checked, Variant unchecked) {
    auto* box = Named(new TDBCheckBox(text, parent), name);
    box->Guard = [this](const std::function<void()>& handler) { return Guarded(handler); };
    box->ValueChecked = std::move(checked);
    box->ValueUnchecked = std::move(unchecked);
    box->SetDataField(&CDS(), field);
    box->setAccessibleName(Spoken(text));
    return box;
}

// The button is captured to be passed as the handler's sender, which is how ButtonDelH1Click tells
// the three "-" buttons apart. Giving this frame as the connection's context makes Qt drop the
// connection when the frame goes.
void TFrameZirorori::OnClick(QPushButton* button, void (TFrameZirorori::*handler)(QObject*)) {
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
}

void TFrameZirorori::DataSetChanged(TDataSet& dataSet, DataSetChange change, const TField*) {
    switch (change) {
    case DataSetChange::Closed:
        // The table is read again: the same task is selected once it is rebuilt.
        holdSelection_ = true;
        break;
    case DataSetChange::Scrolled:
    case DataSetChange::DataChanged:
        // While the selection is held, the current record is only where reading or walking the
        // table has left it, not the user's choice, so the name stays as it was. The name is read
        // only when there is a record to read it from.
        if (!holdSelection_ && dataSet.Active() && dataSet.RecordCount() > 0) {
            selectedName_ = Store().CDSnom->AsString();
        }
        break;
    default:
        break;
    }
    RefreshState();
}

bool TFrameZirorori::Unsaved() {
    return Store().Modified();
}

void TFrameZirorori::RefreshState() {
    // ButtonEnregistrer is created after the band, the list and the editor, so once it is set
    // every control used below exists. Creating it earlier would let a check box signal reach null
    // pointers here.
    if (ButtonEnregistrer == nullptr) {
        return; // still being built
    }
    LabelUnsaved->setVisible(Unsaved());
    // The Browse test hides the hint as soon as the first task is being inserted, whether or not
    // the new record is counted before it is posted.
    const bool empty = CDS().RecordCount() == 0 && CDS().State() == DataSetState::Browse;
    LabelEmpty->setVisible(empty);
    // The weekdays count only when "Tous les jours" is not ticked.
    const bool everyDay = DBCheckBox9->checkState() == Qt::Checked;
    for (TDBCheckBox* day : {DBCheckBox3, DBCheckBox4, DBCheckBox5, DBCheckBox6, DBCheckBox7,
                             DBCheckBox8, DBCheckBox10}) {
        // Disabling a box leaves its tick as it is, so the chosen days are still there when "Tous
        // les jours" is unticked.
        day->setEnabled(!everyDay);
    }
}

// Tries the records from number 1 and stops at the first match: among A, B, C and B, the name B
// selects record 2. When nothing matches, the last record becomes current; an empty name or an
// empty table leaves the position alone.
void TFrameZirorori::SelectTaskNamed(const std::string& name) {
    if (name.empty() || CDS().RecordCount() == 0) {
        return;
    }
    int found = 0;
    {
        // The callers pass selectedName_ itself, by reference and with holdSelection_ already off.
        // A Scrolled notice handled during the loop would overwrite the very name being compared,
        // so every move, including the final one, stays inside this scope.
        const TDisabledControls quiet(CDS());
        for (int recNo = 1; recNo <= CDS().RecordCount() && found == 0; ++recNo) {
            CDS().SetRecNo(recNo);
            if (Store().CDSnom->AsString() == name) {
                found = recNo;
            }
        }
        CDS().SetRecNo(found != 0 ? found : CDS().RecordCount());
    }
}

bool TFrameZirorori::Guarded(const std::function<void()>& handler) {
    // A box the user could not leave keeps the focus until its text is corrected.
    if (TDBEdit::FailedExit() != nullptr) {
        // The handler has not run at all: while a box refuses its text, a click on any button of
        // the page has no effect.
        return false;
    }
    std::string requiredField;
    const std::optional<QString> error = CaptureError([&] {
        try {
            handler();
        } catch (const FieldRequiredError& refused) {
            // CaptureError hands back only a text, so the field's name is taken here, while the
            // exception still has its type. Throwing it again lets the message be made as for any
            // other error.
            requiredField = refused.FieldName();
            throw;
        }
    });
    if (!error) {
        return true;
    }
    // A required field left empty: the user is taken to its box, which the message names by
    // its label.
    QString message = *error;
    // Only edit boxes are searched. When the field has none, the focus does not move and the
    // original message is shown. The focus is set before the error box opens, so the user is back
    // in the right box once it closes.
    if (TDBEdit* box = requiredField.empty() ? nullptr : EditForField(requiredField)) {
        box->setFocus(Qt::OtherFocusReason);
        message =
            QStringLiteral("Le champ « %1 » doit avoir une valeur").arg(box->accessibleName());
    }
    DialogService::ShowError(this, message);
    return false;
}

TDBEdit* TFrameZirorori::EditForField(const std::string& fieldName) const {
    for (TDBEdit* box : {DBEditNom, DBEdit1, DBEdit2, DBEdit3, DBEdit5}) {
        // The boxes are tested for null because each gets its Guard as soon as it is created, when
        // the later ones do not exist yet.
        if (box != nullptr && box->Field() != nullptr &&
            SameTextAscii(box->Field()->FieldName(), fieldName)) {
            return box;
        }
    }
    return nullptr;
}

// --- Engine ---

void TFrameZirorori::RebuildTasks(bool runAtStart) {
    if (runAtStart) {
        session_.Start();
    } else {
        session_.RebuildTasks(false);
    }
}

void TFrameZirorori::CheckTasks() {
    // The pass comes first, so that the list shows the next starts and results as it leaves them.
    session_.Pass();
    RefreshNextStarts();
}

void TFrameZirorori::RefreshNextStarts() {
    nextStarts_.clear();
    lastResults_.clear();
    // The first task of a name counts, as for the start button.
    for (const TaskSummary& task : session_.Tasks()) {
        // emplace keeps the first entry of a name, and inactive tasks enter only the second map.
        // With two tasks of the same name, the first inactive and the second active, the next
        // start shown is the second's but the last result is the first's.
        if (task.Active) {
            nextStarts_.emplace(task.Name, QString::fromStdString(task.NextStartText));
        }
        lastResults_.emplace(task.Name, QString::fromStdString(task.LastResult));
    }
    if (DBGrid1 != nullptr) {
        DBGrid1->Model().RefreshColumn(2);
        DBGrid1->Model().RefreshColumn(3);
    }
}

QString TFrameZirorori::LastResultText(const std::string& name) const {
    const auto found = lastResults_.find(name);
    return found == lastResults_.end() ? QString() : found->second;
}

QString TFrameZirorori::NextStartText(const std::string& name) const {
    const auto found = nextStarts_.find(name);
    return found == nextStarts_.end() ? QString() : found->second;
}

// --- Start-with-session band ---

void TFrameZirorori::RefreshStartIndicator() {
    // The band is blanked first and the button enabled last, so an exception in between leaves no
    // stale state on show and no action to click. The button's caption is the opposite of the
    // state: "activé" goes with "Désactiver".
    ButtonAddToStartmenu->setEnabled(false);
    LabelStart->setText(QString());
    try {
        if (session_.StartsWithSession()) {
            ButtonAddToStartmenu->setText(QStringLiteral("Désactiver"));
            LabelStart->setText(QStringLiteral("activé"));
        } else {
            ButtonAddToStartmenu->setText(QStringLiteral("Activer"));
            LabelStart->setText(QStringLiteral("désactivé"));
        }
        ButtonAddToStartmenu->setEnabled(true);
    } catch (...) {
        // An unreadable registration leaves the band empty until the next refresh.
    }
}

void TFrameZirorori::SetStartWithWindows(bool enable) {
    // A refused change leaves the band empty and disabled, with the error box.
    const ActionResult result = session_.SetStartWithSession(enable);
    if (!result.Done) {
        // Thrown so that a click shows the refusal through Guarded; code that calls this method
        // directly must catch it.
        throw std::runtime_error(result.Message);
    }
    // Asks the session for the state again instead of assuming that the change gave the one
    // requested.
    RefreshStartIndicator();
}

// Blanks the band before the change, so a refusal leaves it blank until RefreshStartIndicator next
// runs. The test below needs the exact text "Activer" set by BuildBand and RefreshStartIndicator:
// with a mnemonic or another wording, every click would ask to disable.
void TFrameZirorori::ButtonAddToStartmenuClick(QObject*) {
    ButtonAddToStartmenu->setEnabled(false);
    LabelStart->setText(QString());
    // The caption tells which action the click performs.
    const bool enable = ButtonAddToStartmenu->text() == QLatin1String("Activer");
    SetStartWithWindows(enable);
}

// --- Editor ---

void TFrameZirorori::ButtonAddClick(QObject*) {
    Store().InsertTask();
    DBEditNom->setFocus(Qt::OtherFocusReason);
}

// A task being inserted goes without a question while its name is empty, and with one once it is
// named; a stored task is always asked about, with its own wording if it has no name. On an empty
// table the question is skipped, and the exception from Delete reaches the user through Guarded.
void TFrameZirorori::ButtonDeleteClick(QObject*) {
    const QString name =
        CDS().RecordCount() > 0 ? QString::fromStdString(Store().CDSnom->AsString()) : QString();
    // A new task not named yet goes without asking: nothing stored is lost.
    if (CDS().RecordCount() > 0 && !(CDS().State() == DataSetState::Insert && name.isEmpty())) {
        const int answer = DialogService::Show(
            this, {QMessageBox::Question,
                   QStringLiteral("Confirmation"),
                   name.isEmpty() ? QStringLiteral("Supprimer la tâche sans nom ?")
                                  : QStringLiteral("Supprimer la tâche « %1 » ?").arg(name),
                   {QStringLiteral("&Oui"), QStringLiteral("&Non")}});
        // 0 is "Oui", the first button of the list; any other answer keeps the task.
        if (answer != 0) {
            return;
        }
    }
    // An insertion not yet posted is abandoned rather than deleting a stored record; an empty
    // table raises.
    CDS().Delete();
}

void TFrameZirorori::ButtonDelH1Click(QObject* sender) {
    if (CDS().RecordCount() == 0) {
        return;
    }
    const int tag = sender != nullptr ? sender->property("Tag").toInt() : 0;
    // A record already being edited or inserted stays in that state, so what has been changed in
    // it so far is kept and posted together with the cleared time.
    if (CDS().State() == DataSetState::Browse) {
        CDS().Edit();
    }
    std::string field = "H";
    field += std::to_string(tag); // ("H" + text trips a false alarm of GCC 12 at -O3)
    CDS().FieldByName(field).Clear();
    CDS().Post();
}

void TFrameZirorori::ButtonEnregistrerClick(QObject*) {
    // The text being typed goes into the record first (Ctrl+S leaves the focus where it is).
    if (CDS().State() != DataSetState::Browse) {
        CDS().Post();
    }
    // Read after the post, so that a name just typed is the one looked for afterwards. An empty
    // table leaves the previous name in place.
    if (CDS().RecordCount() > 0) {
        selectedName_ = Store().CDSnom->AsString();
    }
    // The rebuild that follows the save walks the table: the same task is selected after it.
    holdSelection_ = true;
    try {
        // The rebuild event can arrive before Save returns; its callback then selects the task and
        // clears holdSelection_. The flag's value after the call therefore tells whether the
        // selection is still to be restored.
        Store().Save();
    } catch (...) {
        // After a failed save no rebuild is awaited, and a flag left set would stop selectedName_
        // from following the user's moves. The exception goes on to Guarded for the message.
        holdSelection_ = false;
        RefreshState();
        throw;
    }
    if (holdSelection_) { // no rebuild was told
        holdSelection_ = false;
        SelectTaskNamed(selectedName_);
    }
    RefreshState();
}

void TFrameZirorori::ButtonAnnulerClick(QObject*) {
    if (!Unsaved()) {
        // A box being typed in still gets its saved value back.
        if (auto* box = qobject_cast<TDBEdit*>(focusWidget())) {
            box->Reset();
        }
        return;
    }
    const int answer = DialogService::Show(
        this, {QMessageBox::Question,
               QStringLiteral("Confirmation"),
               QStringLiteral("Annuler les modifications non enregistrées et revenir à la liste "
                              "des tâches enregistrée ?"),
               {QStringLiteral("&Oui"), QStringLiteral("&Non")}});
    if (answer == 0) {
        DropEdits();
    }
}

void TFrameZirorori::DropEdits() {
    // Cancelled before the name is read, so that the name comes from a record of the table and not
    // from an edit or insertion being abandoned.
    if (CDS().State() != DataSetState::Browse) {
        CDS().Cancel();
    }
    if (CDS().RecordCount() > 0) {
        selectedName_ = Store().CDSnom->AsString();
    }
    // Read again from the file, which the scheduler already follows.
    Store().Open();
    // A Closed notice during the re-read sets the flag, and no save follows here to release it. A
    // task whose name is not in the file, such as one added since the last save, is not found, and
    // the last record is selected instead.
    holdSelection_ = false;
    SelectTaskNamed(selectedName_);
    RefreshState();
}

void TFrameZirorori::ButtonLancerProcessClick(QObject*) {
    // The session's run policy and refusals, as for "-run": a task already running is not
    // started twice; a failed start says why.
    const ActionResult result = session_.RunTask(Store().CDSnom->AsString());
    if (!result.Done) {
        DialogService::ShowInformation(this, QString::fromStdString(result.Message));
    }
}

} // namespace zr
