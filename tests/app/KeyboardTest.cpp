// The window from the keyboard and for a screen reader: the order Tab follows, the mnemonics,
// the labels' buddies and the accessible names.
#include "AppTestSupport.h"

#include "app/DBCheckBox.h"
#include "app/DBEdit.h"
#include "app/DBGrid.h"
#include "app/FormZirorori.h"
#include "app/FrameZirorori.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include <map>
#include <memory>

namespace zr::test {
namespace {

class KeyboardTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        WriteTaskFile(dir_.Dir(), {{"A", "cmdA"}});
        form_ = std::make_unique<TFormZirorori>(NewSession({"-show"}), true);
        form_->show();
        frame_ = form_->Zirorori;
        // The weekdays take the focus only while "Tous les jours" is not ticked.
        frame_->DBCheckBox9->click();
    }
    void TearDown() override {
        form_.reset();
        AppTest::TearDown();
    }

    // The controls Tab visits, in order, from the first one of the window.
    std::vector<QWidget*> TabOrder() const {
        std::vector<QWidget*> order;
        QWidget* widget = form_.get();
        for (int guard = 0; guard < 500; ++guard) {
            widget = widget->nextInFocusChain();
            if (widget == form_.get()) {
                break;
            }
            // A widget that hands its focus to another (the pages to their tab bar) is not a
            // stop of its own.
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isEnabled() &&
                widget->focusProxy() == nullptr && widget->isVisibleTo(form_.get()) &&
                widget->window() == form_.get()) {
                order.push_back(widget);
            }
        }
        return order;
    }

    std::unique_ptr<TFormZirorori> form_;
    TFrameZirorori* frame_ = nullptr;
};

TEST_F(KeyboardTest, TabVisitsEveryControlInReadingOrder) {
    TFrameZirorori& f = *frame_;
    const std::vector<QWidget*> expected{
        form_->Button2,
        form_->Button1,
        form_->PageControl1->tabBar(),
        f.ButtonAddToStartmenu,
        f.DBGrid1,
        f.ButtonAdd,
        f.ButtonDelete,
        f.DBEditNom,
        f.DBEdit1,
        f.ButtonDelH1,
        f.DBEdit2,
        f.ButtonDelH2,
        f.DBEdit3,
        f.ButtonDelH3,
        f.DBCheckBox2,
        f.DBCheckBox1,
        f.DBCheckBox9,
        f.DBCheckBox3,
        f.DBCheckBox4,
        f.DBCheckBox5,
        f.DBCheckBox6,
        f.DBCheckBox7,
        f.DBCheckBox8,
        f.DBCheckBox10,
        f.DBEdit5,
        f.ButtonLancerProcess,
        f.ButtonAnnuler,
        f.ButtonEnregistrer,
    };
    // Tab leaves the list instead of moving from cell to cell.
    EXPECT_FALSE(f.DBGrid1->tabKeyNavigation());
    const std::vector<QWidget*> order = TabOrder();
    QStringList visited;
    for (const QWidget* widget : order) {
        visited << QString::fromLatin1(widget->metaObject()->className()) + ' ' +
                       widget->objectName();
    }
    ASSERT_EQ(order.size(), expected.size()) << visited.join(", ").toStdString();
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], expected[i])
            << i << ": " << order[i]->objectName().toStdString() << " instead of "
            << expected[i]->objectName().toStdString();
    }
}

// Each control a screen reader reaches says what it is, in French; each edit box is named by
// the label beside it, which is its buddy (its mnemonic moves the focus to the box).
TEST_F(KeyboardTest, EveryControlHasAFrenchNameAndEveryLabelABuddy) {
    TFrameZirorori& f = *frame_;
    const std::vector<std::pair<QWidget*, const char*>> names{
        {f.DBEditNom, "Désignation de la tâche"}, {f.DBEdit1, "Heure 1"},
        {f.ButtonDelH1, "Effacer l'heure 1"},     {f.DBEdit2, "Heure 2"},
        {f.ButtonDelH2, "Effacer l'heure 2"},     {f.DBEdit3, "Heure 3"},
        {f.ButtonDelH3, "Effacer l'heure 3"},     {f.DBEdit5, "Tâche à exécuter"},
        {f.DBGrid1, "Liste des tâches"},          {f.DBCheckBox2, "Tâche active ?"},
        {f.DBCheckBox9, "Tous les jours"},        {f.DBCheckBox3, "Lundi"},
        {form_->Button1, "Arrêter Zirorori"},
    };
    for (const auto& [widget, name] : names) {
        EXPECT_EQ(widget->accessibleName(), QString::fromUtf8(name))
            << widget->objectName().toStdString();
    }
    for (const auto& [label, box] :
         std::vector<std::pair<QLabel*, QWidget*>>{{f.Label3, f.DBEditNom},
                                                   {f.Label4, f.DBEdit1},
                                                   {f.Label5, f.DBEdit2},
                                                   {f.Label6, f.DBEdit3},
                                                   {f.Label1, f.DBEdit5},
                                                   {f.Label7, f.DBCheckBox9}}) {
        EXPECT_EQ(label->buddy(), box) << label->text().toStdString();
    }
    // The "-" buttons say what they do when pointed at, too.
    EXPECT_EQ(f.ButtonDelH2->toolTip(), "Effacer l'heure 2");
    for (QWidget* control : TabOrder()) {
        const auto* button = qobject_cast<QAbstractButton*>(control);
        QString name = !control->accessibleName().isEmpty() ? control->accessibleName()
                       : button != nullptr                  ? button->text()
                                                            : QString();
        EXPECT_FALSE(name.remove('&').trimmed().isEmpty())
            << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
}

// No two controls of the configuration page share a mnemonic.
TEST_F(KeyboardTest, MnemonicsOfThePageAreUnique) {
    std::map<QChar, QString> used;
    const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    std::vector<std::pair<QString, QString>> captions;
    for (const QAbstractButton* button : form_->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(form_.get())) {
            captions.emplace_back(button->objectName(), button->text());
        }
    }
    for (const QLabel* label : form_->findChildren<QLabel*>()) {
        if (label->isVisibleTo(form_.get())) {
            captions.emplace_back(label->objectName(), label->text());
        }
    }
    for (const auto& [name, caption] : captions) {
        const QRegularExpressionMatch match = mnemonic.match(caption);
        if (!match.hasMatch()) {
            continue;
        }
        const QChar key = match.captured(1).at(0).toLower();
        EXPECT_FALSE(used.contains(key))
            << caption.toStdString() << " and " << used[key].toStdString();
        used[key] = caption;
    }
    EXPECT_GE(used.size(), 15u);
}

} // namespace
} // namespace zr::test
