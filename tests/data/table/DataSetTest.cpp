/*
 * Checks an in-memory table: where records go, when pending edits are posted or dropped, what
 * events and observers hear, how fields convert values, and what survives a save and a load. A
 * record moves from browse to edit or insert state and back through Post or Cancel; moving the
 * cursor, inserting again or calling CheckBrowseMode ends a pending edit too. Most tests share a
 * small table of four fields that the fixture opens. Error texts are compared in full, accents
 * included, so a changed message breaks the tests.
 */
#include "support/TableTestUtil.h"

#include "data/packet/ClientDataSet.h"
#include "data/table/DataError.h"
#include "platform/DateTime.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

namespace zr {
namespace {

using test::Column;
using test::Def;

// A table like the task table, smaller: a required name, a number, a time, a flag.
class TableTest : public ::testing::Test {
protected:
    // The fields have to be in place before CreateDataSet, which refuses a table without any. The
    // last argument makes nom required, so a record can't be posted without it; the other three
    // fields may stay null.
    void SetUp() override {
        table.AddField(Def("nom", FieldType::String, 10, true));
        table.AddField(Def("n", FieldType::Int32));
        table.AddField(Def("h", FieldType::Time));
        table.AddField(Def("actif", FieldType::Boolean));
        table.CreateDataSet();
    }

    // The record goes right after the current one and becomes current itself, so repeated calls
    // add in order only while the cursor isn't moved in between. h and actif stay null.
    void Add(const std::string& name, int n) {
        table.Insert();
        table.FieldByName("nom").SetAsString(name);
        table.FieldByName("n").SetAsInteger(n);
        table.Post();
    }

    // Turns a thrown DataError into its text. An action that doesn't throw gives "no error", which
    // matches no expected message, and an exception of another type passes through and fails the
    // test.
    std::string Message(const std::function<void()>& action) {
        try {
            action();
        } catch (const DataError& error) {
            return error.what();
        }
        return "no error";
    }

    TClientDataSet table;
};

// Records every observer notification of interest as text.
class Recorder : public IDataSetObserver {
public:
    // Only a reference is kept, so the log has to outlive the recorder. Tests can let it collect
    // the events as well, which shows the order of both in one list.
    explicit Recorder(std::vector<std::string>& log) : log_(log) {}
    void DataSetChanged(TDataSet&, DataSetChange change, const TField* field) override {
        switch (change) {
        case DataSetChange::UpdateRecord:
            log_.push_back("UpdateRecord");
            break;
        // The field is used for this notification only and has to be non-null here.
        case DataSetChange::FieldChanged:
            log_.push_back("FieldChanged " + field->FieldName());
            break;
        default:
            break;
        }
    }

private:
    std::vector<std::string>& log_;
};

TEST_F(TableTest, InsertGoesRightAfterTheCurrentRecordAndAppendAtTheEnd) {
    Add("a", 1); // empty table: first slot
    Add("b", 2); // after a
    table.First();
    Add("c", 3); // after a, before b
    // RecNo counts from 1. The cursor was on a, so c took the second place and pushed b to the
    // third.
    EXPECT_EQ(table.RecNo(), 2);
    // The current record is c, so Insert would give "a,c,d,b"; Append goes to the end whatever the
    // cursor's position.
    table.Append();
    table.FieldByName("nom").SetAsString("d");
    table.Post();
    EXPECT_EQ(Column(table, "nom"), "a,c,b,d");
    EXPECT_EQ(table.RecordCount(), 4);
}

TEST_F(TableTest, MovingAwayFromAnInsertionPostsItOnlyWhenSomethingWasSet) {
    Add("a", 1);
    table.Insert();
    table.First(); // nothing set: the insertion is abandoned
    EXPECT_EQ(table.State(), DataSetState::Browse);
    EXPECT_EQ(table.RecordCount(), 1);

    table.Insert();
    table.FieldByName("nom").SetAsString("b");
    EXPECT_TRUE(table.Modified());
    table.First(); // changed: posted
    EXPECT_EQ(table.State(), DataSetState::Browse);
    EXPECT_EQ(Column(table, "nom"), "a,b");
}

TEST_F(TableTest, FailedPostKeepsTheInsertionTheValuesAndTheCursor) {
    Add("a", 1);
    Add("b", 2);
    table.First();
    table.Insert();
    // Setting a value marks the insertion as modified, so the move below tries to post it instead
    // of abandoning it.
    table.FieldByName("n").SetAsInteger(7);
    EXPECT_EQ(Message([&] { table.Next(); }), "Le champ 'nom' doit avoir une valeur");
    EXPECT_EQ(table.State(), DataSetState::Insert);
    // The pending record holds the second place, right after a, and remains current because the
    // failed post stops Next before it moves. RecordCount stays at 2: a record that isn't posted
    // isn't counted.
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_EQ(table.FieldByName("n").AsInteger(), 7);
    EXPECT_EQ(table.RecordCount(), 2);

    // An empty text is as missing as a null.
    table.FieldByName("nom").SetValue(Variant(std::string()));
    EXPECT_EQ(Message([&] { table.Post(); }), "Le champ 'nom' doit avoir une valeur");
    // The insertion is still alive after two failures, so giving the missing value is enough to
    // post it in its original place.
    table.FieldByName("nom").SetAsString("c");
    table.Post();
    EXPECT_EQ(Column(table, "nom"), "a,c,b");
}

TEST_F(TableTest, DeleteAbandonsAnInsertionAndRefusesAnEmptyTable) {
    EXPECT_EQ(Message([&] { table.Delete(); }),
              "Impossible d'effectuer cette opération sur un ensemble de données vide");
    Add("a", 1);
    table.Insert();
    table.FieldByName("nom").SetAsString("new");
    // During an insertion only the pending record goes and a, the record before it, stays. The
    // second Delete, made in browse state, removes a.
    table.Delete();
    EXPECT_EQ(table.State(), DataSetState::Browse);
    EXPECT_EQ(Column(table, "nom"), "a");
    table.Delete();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_TRUE(table.Eof());
}

TEST_F(TableTest, EventsRunInTheOrderOfTheTableEngine) {
    std::vector<std::string> log;
    Recorder recorder(log);
    table.AddObserver(&recorder);
    // The pairs are copies, but the pointers in them lead to the table's own event members, so the
    // assignment reaches the table. Each handler copies its name, as the pair is gone when its
    // turn of the loop ends. AfterCancel is watched to show that it doesn't occur.
    for (auto [name, event] : std::vector<std::pair<std::string, DataSetNotifyEvent*>>{
             {"BeforeInsert", &table.BeforeInsert},
             {"AfterInsert", &table.AfterInsert},
             {"BeforePost", &table.BeforePost},
             {"AfterPost", &table.AfterPost},
             {"AfterScroll", &table.AfterScroll},
             {"AfterCancel", &table.AfterCancel}}) {
        *event = [&log, name = name](TDataSet&) { log.push_back(name); };
    }
    // Sets a value while the record is being prepared. The observer hears of it between
    // OnNewRecord and AfterInsert, yet it leaves Modified false, so a record holding only such
    // defaults would still be abandoned on a move.
    table.OnNewRecord = [&](TDataSet& ds) {
        log.push_back("OnNewRecord");
        ds.FieldByName("n").SetAsInteger(0);
    };
    table.Insert();
    EXPECT_FALSE(table.Modified()); // values given by OnNewRecord do not count as a change
    table.FieldByName("nom").SetAsString("a");
    table.Insert(); // posts the pending record first
    // The recorder is a local and the table belongs to the fixture, so the table must let go of it
    // before the test ends.
    table.RemoveObserver(&recorder);
    // The second line shows the implicit post. UpdateRecord comes before BeforePost so that
    // controls can write their pending text into the record before it is checked and stored, and
    // the new insertion starts only after AfterPost.
    const std::vector<std::string> expected = {
        "BeforeInsert",     "OnNewRecord",    "FieldChanged n", "AfterInsert", "AfterScroll",
        "FieldChanged nom", "UpdateRecord",   "BeforePost",     "AfterPost",   "BeforeInsert",
        "OnNewRecord",      "FieldChanged n", "AfterInsert",    "AfterScroll"};
    EXPECT_EQ(log, expected);
}

// Tells every notification as text.
class AllRecorder : public IDataSetObserver {
public:
    std::vector<std::string> log;
    void DataSetChanged(TDataSet&, DataSetChange change, const TField*) override {
        // The position of a name is the numeric value of its DataSetChange, so this list has to
        // follow the order of the enumeration, and a value added there needs a name here.
        static const char* const names[] = {"Opened",       "Closed",       "Scrolled",
                                            "StateChanged", "FieldChanged", "DataChanged",
                                            "UpdateRecord"};
        log.push_back(names[static_cast<int>(change)]);
    }
};

TEST_F(TableTest, DisabledControlsHearOnceOfAWalkAndStillWritePendingTextAtAPost) {
    Add("a", 1);
    Add("b", 2);
    AllRecorder recorder;
    table.AddObserver(&recorder);
    {
        // Notifications are held back for as long as this object lives. Its scope, not an explicit
        // call, ends the silence.
        const TDisabledControls outer(table);
        {
            const TDisabledControls inner(table); // calls nest
            // The walk scrolls through two records, but nothing of it reaches the log. It ends on
            // b, the record edited next.
            for (table.First(); !table.Eof(); table.Next()) {
            }
            table.Edit();
            table.FieldByName("n").SetAsInteger(5);
            table.Post(); // controls still write their pending text first
        }
        // The inner object is gone but the outer one still holds notifications back. UpdateRecord
        // is the exception that gets through at once, since text typed in a control would
        // otherwise be missing from the posted record.
        EXPECT_EQ(recorder.log, (std::vector<std::string>{"UpdateRecord"}));
    }
    // The end of the outer block releases one notification of each kind that was missed, however
    // many times it happened.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"UpdateRecord", "StateChanged", "DataChanged",
                                                      "Scrolled"}));
    recorder.log.clear();
    { const TDisabledControls quiet(table); } // nothing missed: nothing told
    EXPECT_TRUE(recorder.log.empty());
    table.RemoveObserver(&recorder);
}

TEST_F(TableTest, WritesNeedEditModeAndAWritableField) {
    Add("a", 1);
    EXPECT_EQ(Message([&] { table.FieldByName("n").SetAsInteger(2); }),
              "L'ensemble de données n'est pas en mode édition ou insertion");

    // The table is put in insert state, so the read-only flag is the only reason left for refusing
    // the write.
    TClientDataSet other;
    TFieldDef def = Def("fixe", FieldType::Int32);
    def.ReadOnly = true;
    other.AddField(def);
    other.CreateDataSet();
    other.Insert();
    EXPECT_EQ(Message([&] { other.FieldByName("fixe").SetAsInteger(2); }),
              "Le champ 'fixe' ne peut pas être modifié");
}

TEST(PostedTableTest, APostLeavesTheTextsOfUnchangedValuesInPlace) {
    TClientDataSet table;
    // With size 0 the texts aren't cut, so b keeps its whole value.
    table.AddField(Def("a", FieldType::String, 0));
    table.AddField(Def("b", FieldType::String, 0));
    table.CreateDataSet();
    table.Insert();
    table.FieldByName("a").SetAsString("premier");
    table.FieldByName("b").SetAsString("une valeur qui ne change pas");
    table.Post();

    // A list view holds a view of b's text while a is edited twice.
    const std::string_view view = table.RecordValue(0, 1).StringValue();
    // Two edits in a row show that the text of b stays in place each time, not just after the
    // first post.
    for (const char* value : {"second", "troisième"}) {
        table.Edit();
        table.FieldByName("a").SetAsString(value);
        table.Post();
        // The addresses are compared, not just the contents. A post that stored b's text anew
        // would leave the view pointing at released memory even though the value was equal.
        EXPECT_EQ(table.RecordValue(0, 1).StringValue().data(), view.data());
        EXPECT_EQ(view, "une valeur qui ne change pas");
        EXPECT_EQ(table.FieldByName("a").AsString(), value);
    }
}

TEST_F(TableTest, CheckBrowseModePostsAChangedRecordAndCancelsAnUnchangedOne) {
    Add("a", 1);
    table.Edit();
    // Nothing was set since Edit, so the edit is cancelled. The second call finds a changed record
    // and posts it, which is why 5 is still there after the later Cancel drops the 6.
    table.CheckBrowseMode();
    EXPECT_EQ(table.State(), DataSetState::Browse);
    table.Edit();
    table.FieldByName("n").SetAsInteger(5);
    table.CheckBrowseMode();
    EXPECT_EQ(table.State(), DataSetState::Browse);
    EXPECT_EQ(table.FieldByName("n").AsInteger(), 5);
    table.Edit();
    table.FieldByName("n").SetAsInteger(6);
    table.Cancel();
    EXPECT_EQ(table.FieldByName("n").AsInteger(), 5);
}

TEST_F(TableTest, FieldsConvertWhatTheyAreGiven) {
    // All conversions happen in one pending insertion that is never posted, so the required name
    // plays no part.
    table.Insert();
    TField& nom = table.FieldByName("nom");
    TField& n = table.FieldByName("n");
    TField& h = table.FieldByName("h");
    TField& actif = table.FieldByName("actif");

    // The ten characters kept take eleven bytes, as é needs two in UTF-8. Cutting by bytes would
    // lose the final r.
    nom.SetAsString("préfixe très long"); // truncated to 10 characters, not bytes
    EXPECT_EQ(nom.AsString(), "préfixe tr");
    n.SetAsString(" 42 ");
    // Blanks around the number are ignored, and the value is held as a 64-bit integer although the
    // field is an Int32.
    EXPECT_EQ(n.Value(), Variant(std::int64_t{42}));
    // "1.5" isn't rounded, and "99999999999" is refused because it exceeds 2147483647, the largest
    // 32-bit value. None of these writes may disturb the 42 already there.
    for (const char* bad : {"abc", "1.5", "", "99999999999"}) {
        if (*bad != '\0') {
            EXPECT_THROW(n.SetValue(Variant(bad)), DataError) << bad;
        }
    }
    EXPECT_EQ(n.AsInteger(), 42); // unchanged by the failed writes
    EXPECT_EQ(Message([&] { n.SetAsString("douze"); }),
              "'douze' n'est pas une valeur entière correcte");

    h.SetAsDateTime(EncodeDate(2024, 3, 1) + EncodeTime(7, 30, 0));
    EXPECT_EQ(h.AsDateTime(), EncodeTime(7, 30, 0)); // only the time of day is kept
    EXPECT_EQ(h.AsString(), "07:30:00");
    // Seconds may be left out and count as 0; the display adds them back. A refused hour such as
    // 25 leaves the previous time in the field.
    h.SetAsString("18:05");
    EXPECT_EQ(h.DisplayText(), "18:05:00");
    EXPECT_EQ(Message([&] { h.SetAsString("25:00"); }), "'25:00' n'est pas une heure correcte");
    EXPECT_EQ(h.AsString(), "18:05:00");
    // An empty text clears the field to null instead of being refused as a bad time.
    h.SetAsString("");
    EXPECT_TRUE(h.IsNull());

    // The text before the semicolon stands for true, the one after it for false. Fields accept
    // these texts as input too, next to true in capitals, and refuse other words.
    actif.DisplayValues = "oui;non";
    actif.SetAsString("non");
    EXPECT_FALSE(actif.AsBoolean());
    EXPECT_EQ(actif.DisplayText(), "non");
    actif.SetValue(Variant("TRUE"));
    EXPECT_EQ(actif.DisplayText(), "oui");
    EXPECT_THROW(actif.SetValue(Variant("peut-être")), DataError);
}

TEST_F(TableTest, CreateDataSetNeedsAClosedTableWithFields) {
    // SetUp has already opened this table, so a second creation is refused.
    EXPECT_EQ(Message([&] { table.CreateDataSet(); }),
              "Impossible d'effectuer cette opération sur un ensemble de données ouvert");
    TClientDataSet empty;
    EXPECT_EQ(Message([&] { empty.CreateDataSet(); }),
              "Aucune définition de champ pour l'ensemble de données");
    EXPECT_FALSE(empty.Active());
    // The table has four fields, numbered 0 to 3, so 4 is the first index out of range; the
    // message repeats it.
    EXPECT_EQ(Message([&] { (void)table.Fields(4); }), "Indice de liste hors limites (4)");
}

TEST_F(TableTest, ChangeLogRecordsEditsOnlyWhileOn) {
    Add("a", 1);
    Add("b", 2);
    table.Edit();
    table.FieldByName("n").SetAsInteger(3);
    table.Post();
    table.Delete();
    // Every post and every deletion counts once, even when they concern the same record: two
    // insertions, one edit of b and its deletion make 4.
    EXPECT_EQ(table.ChangeCount(), 4);
    // Merging empties the log. With logging off, the insertion and the deletion that follow leave
    // it at 0.
    table.MergeChangeLog();
    table.SetLogChanges(false);
    Add("c", 4);
    table.Delete();
    EXPECT_EQ(table.ChangeCount(), 0);
}

TEST_F(TableTest, SaveAndLoadKeepTheRecordOrder) {
    test::TempDir dir;
    Add("a", 1);
    Add("b", 2);
    // Going back to a puts c between a and b, so the order of the records differs from the order
    // in which they were added, and the file has to keep the former.
    table.First();
    Add("c", 3);
    const std::string file = dir.File("table.xml");
    table.SaveToFile(file);

    TClientDataSet loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(Column(loaded, "nom"), "a,c,b");
    EXPECT_EQ(Column(loaded, "n"), "1,3,2");
    // The file carries the field definitions too: the loaded table was given no fields, yet it
    // knows that nom is required and how long it may be.
    EXPECT_TRUE(loaded.FieldByName("nom").Required());
    EXPECT_EQ(loaded.FieldByName("nom").Size(), 10);
}

// A loaded table keeps its texts in blocks of its own; a value taken out of it (a field's value,
// a copy of the table, the records an edit or a deletion replaced) keeps its text once the
// table has changed or is gone.
TEST(LoadedTableTest, ValuesTakenOutOfATableKeepTheirTexts) {
    test::TempDir dir;
    DataPacket packet;
    packet.fields = {Def("nom", FieldType::String, 100), Def("n", FieldType::Int32)};
    for (int i = 0; i < 4; ++i) {
        packet.rows.push_back(
            {Variant("tâche numéro " + std::to_string(i) + ", au nom long"), Variant(i)});
    }
    const std::string file = dir.File("table.xml");
    WriteFileAtomically(file, WriteDataPacket(packet));

    Variant first;
    DataPacket copy;
    {
        TClientDataSet table;
        table.LoadFromFile(file);
        // Taken from the loaded record before the edit below replaces its text, so the value has
        // to keep the old name.
        first = table.FieldByName("nom").Value();
        table.Edit();
        table.FieldByName("nom").SetAsString("renommée");
        table.Post();
        table.Next();
        // The cursor is on record 1; once that is deleted, record 2 is current and the insertion
        // goes right after it. n isn't set there, hence the empty place in "0,2,,3".
        table.Delete();
        table.Insert(); // between the second and the third record left
        table.FieldByName("nom").SetAsString("insérée");
        table.Post();
        EXPECT_EQ(Column(table, "nom"),
                  "renommée,tâche numéro 2, au nom long,insérée,tâche numéro 3, au nom long");
        EXPECT_EQ(Column(table, "n"), "0,2,,3");
        copy = table.ToPacket();
        // Loading over an open table replaces its records. The copy taken just before still needs
        // the texts of records 2 and 3 from the first load.
        table.LoadFromFile(file); // the blocks of the first load go
        EXPECT_EQ(table.RecordCount(), 4);
    }
    // The table itself is gone by now, so the value and the packet can rely only on what they hold
    // themselves.
    EXPECT_EQ(first.AsString(), "tâche numéro 0, au nom long");
    ASSERT_EQ(copy.rows.size(), 4u);
    EXPECT_EQ(copy.rows[1][0].AsString(), "tâche numéro 2, au nom long");
    EXPECT_EQ(copy.rows[3][0].AsString(), "tâche numéro 3, au nom long");
}

// Rows of a packet made by hand may hold fewer or more values than there are fields: the table
// gives each record one value per field, null where the row had none.
TEST(LoadedTableTest, RowsOfAnyLengthGetOneValuePerField) {
    DataPacket packet;
    packet.fields = {Def("nom", FieldType::String, 20), Def("n", FieldType::Int32)};
    packet.rows.push_back({Variant("a")});
    packet.rows.push_back({Variant("b"), Variant(2), Variant("de trop")});
    packet.rows.push_back({});
    TClientDataSet table;
    table.LoadFromPacket(packet);
    // Writes each value followed by a comma, with "-" for null. The walk leaves the cursor at the
    // end, so whoever calls it has to move before editing.
    const auto values = [&] {
        std::string text;
        for (table.First(); !table.Eof(); table.Next()) {
            for (int i = 0; i < table.FieldCount(); ++i) {
                const Variant value = table.Fields(i).Value();
                text += (value.IsNull() ? std::string("-") : value.AsString()) + ",";
            }
        }
        return text;
    };
    // The first row lacks n and gets a null, the third value of the second row is dropped, and the
    // empty row becomes a record of two nulls.
    EXPECT_EQ(values(), "a,-,b,2,-,-,");
    table.Last();
    // The record made from the empty row can be edited like the others, which requires a real
    // place for n. nom isn't required in this table, so it may stay null.
    table.Edit();
    table.FieldByName("n").SetAsInteger(3);
    table.Post();
    EXPECT_EQ(values(), "a,-,b,2,-,3,");
}

TEST_F(TableTest, SaveToFileFailureNamesTheFileAndKeepsTheOldOne) {
    test::TempDir dir;
    Add("a", 1);
    // The directory absent doesn't exist, so the file can't be created in it.
    const std::string missingDir = dir.File("absent/table.xml");
    try {
        table.SaveToFile(missingDir);
        FAIL() << "no error";
    } catch (const FileError& error) {
        // Searching backwards from position 0 tests whether the message starts with this text.
        // Only the start is compared, since what follows depends on the system.
        EXPECT_EQ(std::string(error.what())
                      .rfind("Impossible de créer le fichier \"" + missingDir + "\". ", 0),
                  0u)
            << error.what();
    }
    // A directory in the file's place stays as it was.
    const std::string taken = dir.File("taken");
    std::filesystem::create_directory(taken);
    // With a file inside, the directory can't simply be replaced by the saved table, and finding
    // that file's text unchanged shows that the failed save removed nothing.
    test::WriteText(taken + "/inside", "x");
    EXPECT_THROW(table.SaveToFile(taken), FileError);
    EXPECT_EQ(test::ReadText(taken + "/inside"), "x");
}

} // namespace
} // namespace zr
