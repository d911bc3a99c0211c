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

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include <optional>
#include <stdexcept>

namespace zr {

namespace {

const QColor FrameColour(142, 155, 204);
const QColor PanelColour(192, 192, 192);
const QColor StartLabelColour(250, 235, 215);

// Stretches with the width of its parent.
constexpr AnchorSet LeftTopRight = AnchorSet(Anchor::Left) | Anchor::Top | Anchor::Right;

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

template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TFrameZirorori::TFrameZirorori(Session& session, QWidget* parent)
    : QFrame(parent), session_(session), anchors_(QSize(446, 492)) {
    setObjectName(QStringLiteral("Zirorori"));
    SetBackground(this, FrameColour);
    resize(446, 492);
    setMinimumSize(300, 400);

    BuildBand();
    BuildList();
    BuildEditor();

    ButtonEnregistrer =
        Named(new QPushButton(QStringLiteral("Enregistrer"), this), "ButtonEnregistrer");
    anchors_.Place(ButtonEnregistrer, QRect(359, 460, 81, 25),
                   AnchorSet(Anchor::Right) | Anchor::Bottom);
    OnClick(ButtonEnregistrer, &TFrameZirorori::ButtonEnregistrerClick);

    session_.Listeners.TasksRebuilt = [this] {
        RefreshStartIndicator();
        RefreshNextStarts();
        emit tasksRebuilt();
    };
}

TFrameZirorori::~TFrameZirorori() {
    session_.Listeners.TasksRebuilt = nullptr;
    // The bound controls leave the table before it goes.
    const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

void TFrameZirorori::BuildBand() {
    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    SetBackground(Panel1, PanelColour);
    // High enough for two lines of its caption where the font is too wide for one.
    anchors_.Place(Panel1, QRect(7, 3, 435, 35),
                   AnchorSet(Anchor::Left) | Anchor::Top | Anchor::Right);
    bandAnchors_ = std::make_unique<Anchors>(QSize(435, 35));

    Label2 =
        Named(new QLabel(QStringLiteral("Démarrage du zirorori au lancement de Windows"), Panel1),
              "Label2");
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bandAnchors_->Place(Label2, QRect(6, 1, 268, 33));

    LabelStart = Named(new QLabel(QStringLiteral("......"), Panel1), "LabelStart");
    SetBold(LabelStart);
    SetBackground(LabelStart, StartLabelColour);
    LabelStart->setAlignment(Qt::AlignCenter);
    bandAnchors_->Place(LabelStart, QRect(276, 10, 70, 15));

    ButtonAddToStartmenu =
        Named(new QPushButton(QStringLiteral("Activer"), Panel1), "ButtonAddToStartmenu");
    bandAnchors_->Place(ButtonAddToStartmenu, QRect(350, 5, 80, 25), TopRight);
    OnClick(ButtonAddToStartmenu, &TFrameZirorori::ButtonAddToStartmenuClick);
}

void TFrameZirorori::BuildList() {
    GroupBox2 = Named(new QGroupBox(QStringLiteral("Liste des tâches"), this), "GroupBox2");
    SetBackground(GroupBox2, PanelColour);
    anchors_.Place(GroupBox2, QRect(8, 41, 433, 176), AllSides);
    listAnchors_ = std::make_unique<Anchors>(QSize(433, 176));

    DBGrid1 =
        Named(new TDBGrid(CDS(),
                          {{"nom", QStringLiteral("Désignation"), 200, {}},
                           {"actif", QStringLiteral("Activer"), 45, {}},
                           {"nom", QStringLiteral("Prochaine exécution"), 150,
                            [this](const Variant& name) {
                                return name.IsNull() ? QString() : NextStartText(name.AsString());
                            }}},
                          GroupBox2),
              "DBGrid1");
    DBGrid1->Guard = [this](const std::function<void()>& handler) { return Guarded(handler); };
    listAnchors_->Place(DBGrid1, QRect(8, 18, 417, 120), AllSides);

    ButtonAdd = Named(new QPushButton(QStringLiteral("Ajouter une tâche"), GroupBox2), "ButtonAdd");
    SetBold(ButtonAdd);
    listAnchors_->Place(ButtonAdd, QRect(8, 144, 150, 25),
                        AnchorSet(Anchor::Left) | Anchor::Bottom);
    OnClick(ButtonAdd, &TFrameZirorori::ButtonAddClick);

    ButtonDelete =
        Named(new QPushButton(QStringLiteral("Supprimer la tâche sélectionnée"), GroupBox2),
              "ButtonDelete");
    listAnchors_->Place(ButtonDelete, QRect(225, 144, 200, 25),
                        AnchorSet(Anchor::Right) | Anchor::Bottom);
    OnClick(ButtonDelete, &TFrameZirorori::ButtonDeleteClick);
}

void TFrameZirorori::BuildEditor() {
    GroupBox1 = Named(new QGroupBox(QStringLiteral("Configuration de la tâche sélectionnée"), this),
                      "GroupBox1");
    SetBackground(GroupBox1, PanelColour);
    anchors_.Place(GroupBox1, QRect(8, 227, 431, 225),
                   AnchorSet(Anchor::Left) | Anchor::Right | Anchor::Bottom);
    editorAnchors_ = std::make_unique<Anchors>(QSize(431, 225));

    BuildNameAndTimes();
    BuildOptions();
    BuildDays();
    BuildCommand();
}

void TFrameZirorori::BuildNameAndTimes() {
    Label3 =
        NewLabel("Label3", QStringLiteral("Désignation de la tâche : "), QRect(8, 22, 162, 15));
    SetBold(Label3);
    DBEditNom = NewEdit("DBEditNom", "nom", QRect(172, 18, 251, 21), LeftTopRight);
    SetBold(DBEditNom);

    Label4 = NewLabel("Label4", QStringLiteral("Heure 1"), QRect(8, 50, 48, 15));
    DBEdit1 = NewEdit("DBEdit1", "H1", QRect(60, 46, 72, 21), TopLeft);
    ButtonDelH1 = NewClearButton("ButtonDelH1", 1, QRect(136, 46, 21, 21));
    Label5 = NewLabel("Label5", QStringLiteral("Heure 2"), QRect(8, 75, 48, 15));
    DBEdit2 = NewEdit("DBEdit2", "H2", QRect(60, 71, 72, 21), TopLeft);
    ButtonDelH2 = NewClearButton("ButtonDelH2", 2, QRect(136, 71, 21, 21));
    Label6 = NewLabel("Label6", QStringLiteral("Heure 3"), QRect(8, 100, 48, 15));
    DBEdit3 = NewEdit("DBEdit3", "H3", QRect(60, 96, 72, 21), TopLeft);
    ButtonDelH3 = NewClearButton("ButtonDelH3", 3, QRect(136, 96, 21, 21));
}

void TFrameZirorori::BuildOptions() {
    Anchors& place = *editorAnchors_;
    DBCheckBox2 = NewCheckBox(GroupBox1, place, "DBCheckBox2", QStringLiteral("Tâche active ?"),
                              "actif", QRect(176, 47, 240, 17), Variant(true), Variant(false));
    DBCheckBox1 = NewCheckBox(GroupBox1, place, "DBCheckBox1",
                              QStringLiteral("Executer au démarrage du zirorori"), "ExecOnStart",
                              QRect(176, 72, 240, 17), Variant(true), Variant(false));
    Label7 = NewLabel("Label7", QStringLiteral("Jours"), QRect(176, 100, 36, 15));
    // Checked: every day (selectDays 0); unchecked: only the weekdays ticked below.
    DBCheckBox9 = NewCheckBox(GroupBox1, place, "DBCheckBox9", QStringLiteral("Tous les jours"),
                              "selectDays", QRect(216, 98, 200, 17), Variant(0), Variant(1));
    DBCheckBox9->OtherValuesUnchecked = true;
}

void TFrameZirorori::BuildDays() {
    Panel2 = Named(new QFrame(GroupBox1), "Panel2");
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Sunken);
    SetBackground(Panel2, PanelColour);
    editorAnchors_->Place(Panel2, QRect(8, 122, 415, 44), LeftTopRight);
    Anchors days(QSize(415, 44));
    const auto day = [&](const char* name, const char* text, const char* field, int x, int y) {
        return NewCheckBox(Panel2, days, name, QString::fromUtf8(text), field, QRect(x, y, 96, 17),
                           Variant(1), Variant(0));
    };
    DBCheckBox3 = day("DBCheckBox3", "Lundi", "lundi", 8, 4);
    DBCheckBox4 = day("DBCheckBox4", "Mardi", "mardi", 108, 4);
    DBCheckBox5 = day("DBCheckBox5", "Mercredi", "mercredi", 208, 4);
    DBCheckBox6 = day("DBCheckBox6", "Jeudi", "jeudi", 308, 4);
    DBCheckBox7 = day("DBCheckBox7", "Vendredi", "vendredi", 8, 23);
    DBCheckBox8 = day("DBCheckBox8", "Samedi", "samedi", 108, 23);
    DBCheckBox10 = day("DBCheckBox10", "Dimanche", "dimanche", 208, 23);
}

void TFrameZirorori::BuildCommand() {
    Label1 = NewLabel("Label1", QStringLiteral("Tâche à executer "), QRect(8, 172, 200, 15));
    DBEdit5 = NewEdit("DBEdit5", "tache", QRect(8, 190, 300, 21), LeftTopRight);
    ButtonLancerProcess = Named(new QPushButton(QStringLiteral("Executer tâche ->"), GroupBox1),
                                "ButtonLancerProcess");
    editorAnchors_->Place(ButtonLancerProcess, QRect(314, 188, 109, 25), TopRight);
    OnClick(ButtonLancerProcess, &TFrameZirorori::ButtonLancerProcessClick);
}

TDBEdit* TFrameZirorori::NewEdit(const char* name, const char* field, const QRect& rect,
                                 AnchorSet anchors) {
    auto* box = Named(new TDBEdit(GroupBox1), name);
    box->Guard = [this](const std::function<void()>& handler) { return Guarded(handler); };
    box->SetDataField(&CDS(), field);
    editorAnchors_->Place(box, rect, anchors);
    return box;
}

QLabel* TFrameZirorori::NewLabel(const char* name, const QString& text, const QRect& rect) {
    auto* caption = Named(new QLabel(text, GroupBox1), name);
    editorAnchors_->Place(caption, rect);
    return caption;
}

QPushButton* TFrameZirorori::NewClearButton(const char* name, int tag, const QRect& rect) {
    auto* button = Named(new QPushButton(QStringLiteral("-"), GroupBox1), name);
    SetBold(button);
    button->setProperty("Tag", tag);
    editorAnchors_->Place(button, rect);
    OnClick(button, &TFrameZirorori::ButtonDelH1Click);
    return button;
}

TDBCheckBox* TFrameZirorori::NewCheckBox(QWidget* parent, Anchors& anchors, const char* name,
                                         const QString& text, const char* field, const QRect& rect,
                                         Variant checked, Variant unchecked) {
    auto* box = Named(new TDBCheckBox(text, parent), name);
    box->Guard = [this](const std::function<void()>& handler) { return Guarded(handler); };
    box->ValueChecked = std::move(checked);
    box->ValueUnchecked = std::move(unchecked);
    box->SetDataField(&CDS(), field);
    anchors.Place(box, rect);
    return box;
}

void TFrameZirorori::OnClick(QPushButton* button, void (TFrameZirorori::*handler)(QObject*)) {
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
}

void TFrameZirorori::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    if (!editorAnchors_) {
        return; // still being built
    }
    anchors_.Apply(event->size());
    bandAnchors_->Apply(Panel1->size());
    listAnchors_->Apply(GroupBox2->size());
    editorAnchors_->Apply(GroupBox1->size());
}

bool TFrameZirorori::Guarded(const std::function<void()>& handler) {
    // A box the user could not leave keeps the focus until its text is corrected.
    if (TDBEdit::FailedExit() != nullptr) {
        return false;
    }
    std::string requiredField;
    const std::optional<QString> error = CaptureError([&] {
        try {
            handler();
        } catch (const FieldRequiredError& refused) {
            requiredField = refused.FieldName();
            throw;
        }
    });
    if (!error) {
        return true;
    }
    // A required field left empty: the user is taken to its box.
    if (TDBEdit* box = requiredField.empty() ? nullptr : EditForField(requiredField)) {
        box->setFocus(Qt::OtherFocusReason);
    }
    DialogService::ShowError(this, *error);
    return false;
}

TDBEdit* TFrameZirorori::EditForField(const std::string& fieldName) const {
    for (TDBEdit* box : {DBEditNom, DBEdit1, DBEdit2, DBEdit3, DBEdit5}) {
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
    session_.Pass();
    RefreshNextStarts();
}

void TFrameZirorori::RefreshNextStarts() {
    nextStarts_.clear();
    // The first task of a name counts, as for the start button.
    for (const TaskSummary& task : session_.Tasks()) {
        if (task.Active) {
            nextStarts_.emplace(task.Name, QString::fromStdString(task.NextStartText));
        }
    }
    if (DBGrid1 != nullptr) {
        DBGrid1->Model().RefreshColumn(2);
    }
}

QString TFrameZirorori::NextStartText(const std::string& name) const {
    const auto found = nextStarts_.find(name);
    return found == nextStarts_.end() ? QString() : found->second;
}

// --- Start-with-session band ---

void TFrameZirorori::RefreshStartIndicator() {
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
        throw std::runtime_error(result.Message);
    }
    RefreshStartIndicator();
}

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

void TFrameZirorori::ButtonDeleteClick(QObject*) {
    // An insertion not yet posted is abandoned rather than deleting a stored record.
    CDS().Delete();
}

void TFrameZirorori::ButtonDelH1Click(QObject* sender) {
    if (CDS().RecordCount() == 0) {
        return;
    }
    const int tag = sender != nullptr ? sender->property("Tag").toInt() : 0;
    if (CDS().State() == DataSetState::Browse) {
        CDS().Edit();
    }
    std::string field = "H";
    field += std::to_string(tag); // ("H" + text trips a false alarm of GCC 12 at -O3)
    CDS().FieldByName(field).Clear();
    CDS().Post();
}

void TFrameZirorori::ButtonEnregistrerClick(QObject*) {
    Store().Save();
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
