/*
 * Checks the dialog that asks what to do with a refused change: what it shows, which action each
 * button gives, and how it is reached through hooks. A one-record delta is wrapped in a
 * TReconcileDataSet, and the dialog or the hook is given that record. The first two tests build
 * the dialog directly and find its widgets by object name, so those names are part of what they
 * rely on. The last two call RegisterDataDialogs, go through HandleReconcileError and ShowMessage,
 * and put empty hooks back before they end.
 */
#include "app/ReconcileDialog.h"
#include "app/DialogService.h"
#include "data/provider/DialogHooks.h"
#include "data/provider/ReconcileDataSet.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace zr {
namespace {

// One ukModify record: ID stays 1 while NAME goes from "avant" to "après", so one field is
// unchanged and one differs.
TDelta TwoFieldDelta() {
    TDelta delta;
    TFieldDef id;
    id.Name = "ID";
    id.DataType = FieldType::Int32;
    TFieldDef name;
    name.Name = "NAME";
    name.DataType = FieldType::String;
    name.Size = 20;
    delta.Fields = {{id}, {name}};
    delta.Records.push_back(
        {TUpdateKind::ukModify, {Variant(1), Variant("avant")}, {Variant(1), Variant("après")}});
    return delta;
}

TEST(ReconcileDialogTest, ShowsTheKindTheMessageAndBothVersionsOfEachField) {
    const TDelta delta = TwoFieldDelta();
    TReconcileDataSet record(delta, delta.Records[0]);
    TReconcileDialog dialog(record, TUpdateKind::ukModify,
                            EReconcileError("UNIQUE constraint failed: T.NAME"));

    EXPECT_EQ(dialog.findChild<QLabel*>("LabelUpdateKind")->text(),
              QStringLiteral("Type de mise à jour : Modification"));
    EXPECT_EQ(dialog.findChild<QPlainTextEdit*>("MemoMessage")->toPlainText(),
              QStringLiteral("UNIQUE constraint failed: T.NAME"));
    // One row per field, changed or not: the unchanged ID counts too, hence 2 rows with NAME in
    // row 1. Column 1 holds the new value, column 2 the old one.
    auto* grid = dialog.findChild<QTableWidget*>("GridFields");
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("NAME"));
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("après"));
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("avant"));
}

TEST(ReconcileDialogTest, EachButtonAnswersItsActionAndClosingAborts) {
    const TDelta delta = TwoFieldDelta();
    TReconcileDataSet record(delta, delta.Records[0]);
    const struct {
        const char* button;
        QString text;
        TReconcileAction action;
    } cases[] = {
        {"ButtonSkip", QStringLiteral("Ignorer"), TReconcileAction::raSkip},
        {"ButtonCancel", QStringLiteral("Annuler la modification"), TReconcileAction::raCancel},
        {"ButtonAbort", QStringLiteral("Abandonner"), TReconcileAction::raAbort},
    };
    // Each case needs a fresh dialog, because a click ends it. Even "Abandonner" ends as Accepted:
    // the answer is carried by Action(), not by result().
    for (const auto& c : cases) {
        TReconcileDialog dialog(record, TUpdateKind::ukModify, EReconcileError("refus"));
        auto* button = dialog.findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_EQ(button->text(), c.text);
        button->click();
        EXPECT_EQ(dialog.Action(), c.action) << c.button;
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.button;
    }
    TReconcileDialog dialog(record, TUpdateKind::ukModify, EReconcileError("refus"));
    dialog.reject();
    EXPECT_EQ(dialog.Action(), TReconcileAction::raAbort);
}

TEST(ReconcileDialogTest, RegisteredDialogAnswersTheRefusedChangesOfAClientDataSet) {
    RegisterDataDialogs();
    const TDelta delta = TwoFieldDelta();
    // The call below proposes raSkip but expects raAbort, so the answer cannot be the proposed
    // action handed back.
    TReconcileDataSet record(delta, delta.Records[0]);
    // Offscreen no one could answer: the dialog is not shown and counts as closed.
    EXPECT_EQ(HandleReconcileError(record, TUpdateKind::ukModify, EReconcileError("refus"),
                                   TReconcileAction::raSkip),
              TReconcileAction::raAbort);
    SetShowMessageHook({});
    SetReconcileDialogHook({});
}

TEST(ReconcileDialogTest, RegistrationShowsLibraryMessagesInAPlainOkBox) {
    // Starts from an empty history, so the size of 1 below counts this message alone.
    DialogService::Reset();
    RegisterDataDialogs();
    ShowMessage("Enregistrement refusé");
    ASSERT_EQ(DialogService::History().size(), 1u);
    const MessageBoxRequest& request = DialogService::History()[0];
    EXPECT_EQ(request.icon, QMessageBox::NoIcon);
    EXPECT_EQ(request.text, QStringLiteral("Enregistrement refusé"));
    EXPECT_EQ(request.buttons, QStringList{QStringLiteral("OK")});
    SetShowMessageHook({});
    SetReconcileDialogHook({});
    DialogService::Reset();
}

} // namespace
} // namespace zr
