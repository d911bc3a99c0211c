/*
 * Checks how records are copied between in-memory datasets: one record's fields, a whole dataset,
 * and a file loaded into a table by copying. The CopyFields tests fill a source, put the
 * destination into an insertion, since browse mode takes no writes, and compare the resulting
 * values as text. The load tests share a temporary file and a table: the file is saved first, and
 * the table gets its field definitions but stays closed, because loading into an open one raises.
 */
#include "support/TableTestUtil.h"

#include "data/provider/KVRClientDataSet.h"
#include "data/table/DataError.h"
#include "data/table/DataSetUtils.h"

#include <gtest/gtest.h>

#include <map>

namespace zr {
namespace {

using test::Column;
using test::Def;

// Counts the field writes the observers are told of.
class WriteCounter : public IDataSetObserver {
public:
    void DataSetChanged(TDataSet&, DataSetChange change, const TField* field) override {
        if (change == DataSetChange::FieldChanged) {
            ++writes[field->FieldName()];
        }
    }
    // A field that was not written has no entry, so comparing the whole map also catches an
    // unexpected write.
    std::map<std::string, int> writes;
};

// Source: fields a..e holding 1..5 in one record.
void MakeSource(TClientDataSet& source) {
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        source.AddField(Def(name, FieldType::Int32));
    }
    source.CreateDataSet();
    source.Insert();
    // The field at position i holds i + 1, so a digit in the copied result tells which source
    // position it came from.
    for (int i = 0; i < 5; ++i) {
        source.Fields(i).SetAsInteger(i + 1);
    }
    source.Post();
}

std::string Values(TDataSet& table) {
    std::string result;
    for (int i = 0; i < table.FieldCount(); ++i) {
        // Nulls show as "-" and nothing separates the values, so the text lines up with field
        // positions only while each value is one character long.
        result += table.Fields(i).IsNull() ? "-" : table.Fields(i).AsString();
    }
    return result;
}

TEST(CopyFieldsTest, RangeRules) {
    struct Case {
        int first;
        int last;
        const char* expected;
    };
    // Both ends are included, and a last of 0 means up to the final field: 3,0 copies positions 3
    // and 4 and gives "---45". With 3,1 the range is empty and nothing is copied.
    for (const Case& c : {Case{0, 0, "12345"}, Case{3, 0, "---45"}, Case{3, 1, "-----"},
                          Case{1, 2, "-23--"}, Case{4, 4, "----5"}}) {
        TClientDataSet source;
        MakeSource(source);
        TClientDataSet destination;
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            destination.AddField(Def(name, FieldType::Int32));
        }
        destination.CreateDataSet();
        destination.Insert();
        CopyFields(source, destination, c.first, c.last);
        EXPECT_EQ(Values(destination), c.expected) << c.first << "," << c.last;
    }
}

TEST(CopyFieldsTest, PositionsOutsideTheSourceRaiseAfterCopyingWhatCameBefore) {
    TClientDataSet source;
    MakeSource(source);
    TClientDataSet destination;
    destination.AddField(Def("a", FieldType::Int32));
    destination.AddField(Def("b", FieldType::Int32));
    destination.CreateDataSet();
    destination.Insert();
    try {
        // Position -1 is the first one tried, so the error comes before anything is written and
        // the record is still "--" afterwards.
        CopyFields(source, destination, -1, 2);
        FAIL() << "no error";
    } catch (const DataError& error) {
        EXPECT_STREQ(error.what(), "Indice de liste hors limites (-1)");
    }
    EXPECT_EQ(Values(destination), "--");
    try {
        // Positions 0 and 1 are copied, 2 to 4 have no counterpart in the destination and are
        // passed over, and 5 raises because the source has five fields. The two copied values stay
        // in the record.
        CopyFields(source, destination, 0, 7);
        FAIL() << "no error";
    } catch (const DataError& error) {
        EXPECT_STREQ(error.what(), "Indice de liste hors limites (5)");
    }
    EXPECT_EQ(Values(destination), "12");
}

TEST(CopyFieldsTest, FieldByFieldRules) {
    TClientDataSet source;
    source.AddField(Def("NOM", FieldType::String, 20)); // letter case differs
    source.AddField(Def("n", FieldType::String, 20));   // text into an integer field
    source.AddField(Def("zero", FieldType::Int32));     // equal values
    source.AddField(Def("gone", FieldType::Int32));     // null over an insert-event value
    source.AddField(Def("extra", FieldType::Int32));    // no counterpart
    source.CreateDataSet();
    source.Insert();
    source.FieldByName("NOM").SetAsString("tâche");
    source.FieldByName("n").SetAsString("douze");
    source.FieldByName("zero").SetAsInteger(0);
    source.FieldByName("extra").SetAsInteger(9);
    source.Post();

    TClientDataSet destination;
    destination.AddField(Def("nom", FieldType::String, 20, true));
    destination.AddField(Def("n", FieldType::Int32));
    destination.AddField(Def("zero", FieldType::Int32));
    destination.AddField(Def("gone", FieldType::Int32));
    destination.AddField(Def("own", FieldType::Int32)); // no counterpart in the source
    destination.AfterInsert = [](TDataSet& t) {
        for (const char* name : {"n", "zero", "gone", "own"}) {
            t.FieldByName(name).SetAsInteger(0);
        }
    };
    destination.CreateDataSet();

    // Browse mode: nothing is written and nothing raised.
    EXPECT_NO_THROW(CopyFields(source, destination, 0, 0));
    EXPECT_TRUE(destination.IsEmpty());

    WriteCounter counter;
    destination.Insert();
    // Attached after Insert, so the zeros set by AfterInsert are not counted as writes of the
    // copy.
    destination.AddObserver(&counter);
    CopyFields(source, destination, 0, 0);
    destination.RemoveObserver(&counter);
    EXPECT_EQ(destination.FieldByName("nom").AsString(), "tâche");
    EXPECT_EQ(destination.FieldByName("n").AsInteger(), 0); // did not convert: kept
    EXPECT_EQ(counter.writes.count("zero"), 0u);            // equal: not written
    EXPECT_TRUE(destination.FieldByName("gone").IsNull());  // null differs from 0
    EXPECT_EQ(destination.FieldByName("own").AsInteger(), 0);
    // The failed conversion of "douze" is absent too, so observers hear nothing about a value that
    // was not taken.
    EXPECT_EQ(counter.writes, (std::map<std::string, int>{{"nom", 1}, {"gone", 1}}));
    destination.Post();
    EXPECT_EQ(destination.RecordCount(), 1);
}

TEST(CopyDataSetTest, AFailedPostStopsTheCopyAndReachesTheCaller) {
    TClientDataSet source;
    source.AddField(Def("nom", FieldType::String, 20));
    source.CreateDataSet();
    // The empty name leaves "nom" null, which the destination refuses when its third record is
    // posted.
    for (const char* name : {"a", "b", "", "d"}) {
        source.Append();
        if (*name != '\0') {
            source.FieldByName("nom").SetAsString(name);
        }
        source.Post();
    }
    TClientDataSet destination;
    destination.AddField(Def("nom", FieldType::String, 20, true));
    destination.CreateDataSet();
    EXPECT_THROW(CopyDataSet(source, destination), DataError);
    // Nothing is cleaned up after the failed post: the destination is still inserting the refused
    // record and the source still stands on it, counted from 1. Cancel then drops that record and
    // leaves the two posted ones.
    EXPECT_EQ(destination.State(), DataSetState::Insert);
    EXPECT_EQ(source.RecNo(), 3);
    destination.Cancel();
    EXPECT_EQ(Column(destination, "nom"), "a,b");
}

class LoadByCopyTest : public ::testing::Test {
protected:
    // A file of records saved from a table with the given fields; names[i] empty = null nom.
    void Save(const std::vector<TFieldDef>& defs, const std::vector<std::string>& names) {
        TClientDataSet source;
        for (const TFieldDef& def : defs) {
            source.AddField(def);
        }
        source.CreateDataSet();
        int n = 1;
        for (const std::string& name : names) {
            source.Append();
            if (!name.empty()) {
                source.FieldByName("nom").SetAsString(name);
            }
            if (TField* extra = source.FindField("extra")) {
                extra->SetAsInteger(100 + n);
            }
            source.FieldByName("n").SetAsInteger(n++);
            source.Post();
        }
        source.SaveToFile(file);
    }

    // The table is left closed, as the load requires. "missing" has no counterpart in the files,
    // so its 7 can only come from AfterInsert.
    void MakeTable() {
        table.AddField(Def("nom", FieldType::String, 100, true));
        table.AddField(Def("n", FieldType::Int32));
        table.AddField(Def("missing", FieldType::Int32));
        table.AfterInsert = [](TDataSet& t) { t.FieldByName("missing").SetAsInteger(7); };
    }

    test::TempDir dir;
    std::string file = dir.File("Zirorori.xml");
    TKVRClientDataSet table;
};

TEST_F(LoadByCopyTest, ARecordRefusedAtItsPostEndsTheLoadQuietly) {
    Save({Def("nom", FieldType::String, 100), Def("n", FieldType::Int32)},
         {"un", "deux", "", "quatre", "cinq"});
    MakeTable();
    EXPECT_NO_THROW(table.LoadFromFileByCopy(file));
    // The refused third record has been cancelled, unlike after CopyDataSet, where it stays in
    // insertion. "quatre" and "cinq" are not loaded although they would be accepted.
    EXPECT_EQ(table.State(), DataSetState::Browse);
    EXPECT_EQ(Column(table, "nom"), "un,deux");
    // The table is usable at once.
    table.Last();
    table.Insert();
    table.FieldByName("nom").SetAsString("trois");
    table.Post();
    EXPECT_EQ(Column(table, "nom"), "un,deux,trois");
}

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The table's "nom" holds 100 characters. A text that fits is loaded whole; one that does not
// is never cut (a cut command line is another command): the load stops before its record, as
// at any damaged record, and says the file was not taken whole.
TEST_F(LoadByCopyTest, ATextLongerThanItsFieldEndsTheLoadInsteadOfBeingCut) {
    struct Case {
        const char* what;
        std::string name;
        bool fits;
    };
    // The limit counts characters, not UTF-8 bytes: 99 letters and the four-byte sequence take 103
    // bytes but are 100 characters, so they fit.
    const Case cases[] = {
        {"100 ASCII characters", Repeat("a", 100), true},
        {"101 ASCII characters", Repeat("a", 101), false},
        {"100 two-byte characters (200 bytes)", Repeat("é", 100), true},
        {"101 two-byte characters", Repeat("é", 101), false},
        {"99 characters and a four-byte one", Repeat("a", 99) + "\xF0\x9F\x98\x80", true},
        {"500 characters", Repeat("a", 500), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The saved field is 1000 wide, so the source accepts the 500 characters and the limit is
        // met only on loading.
        Save({Def("nom", FieldType::String, 1000), Def("n", FieldType::Int32)},
             {"un", c.name, "trois"});
        // A fresh table for each case, because a table that is already open refuses to load.
        TKVRClientDataSet loaded;
        loaded.AddField(Def("nom", FieldType::String, 100, true));
        loaded.AddField(Def("n", FieldType::Int32));
        EXPECT_EQ(loaded.LoadFromFileByCopy(file), c.fits);
        EXPECT_EQ(loaded.State(), DataSetState::Browse);
        if (c.fits) {
            ASSERT_EQ(loaded.RecordCount(), 3);
            loaded.First();
            loaded.Next();
            EXPECT_EQ(loaded.FieldByName("nom").AsString(), c.name);
        } else {
            EXPECT_EQ(Column(loaded, "nom"), "un");
        }
    }
}

TEST_F(LoadByCopyTest, FieldsAreMatchedByNameAndFileOrderIsKept) {
    // The file's fields come in another order than the table's; matched by position, the 101 of
    // "extra" would go into "nom".
    Save({Def("extra", FieldType::Int32), Def("n", FieldType::Int32),
          Def("nom", FieldType::String, 100)},
         {"c", "a", "b"});
    MakeTable();
    table.LoadFromFileByCopy(file);
    EXPECT_EQ(Column(table, "nom"), "c,a,b");
    EXPECT_EQ(Column(table, "n"), "1,2,3");
    // The 7 shows that loaded records go through the insert event and that the copy leaves a field
    // alone when the file does not have it.
    EXPECT_EQ(Column(table, "missing"), "7,7,7");
    EXPECT_EQ(table.FindField("extra"), nullptr);
    EXPECT_EQ(table.ChangeCount(), 3); // ordinary insertions, logged while the log is on
}

TEST_F(LoadByCopyTest, AnOpenTableRaisesAndKeepsItsRecords) {
    Save({Def("nom", FieldType::String, 100), Def("n", FieldType::Int32)}, {"x"});
    MakeTable();
    table.CreateDataSet();
    table.Insert();
    table.FieldByName("nom").SetAsString("mine");
    table.Post();
    EXPECT_THROW(table.LoadFromFileByCopy(file), DataError);
    EXPECT_EQ(Column(table, "nom"), "mine");

    // The load does not take its structure from the file: a table without field definitions
    // raises.
    TKVRClientDataSet noFields;
    EXPECT_THROW(noFields.LoadFromFileByCopy(file), DataError);
}

} // namespace
} // namespace zr
