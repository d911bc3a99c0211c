#include "support/TableTestUtil.h"

#include "data/packet/ClientDataSet.h"
#include "data/packet/DataPacket.h"
#include "data/provider/KVRClientDataSet.h"
#include "data/table/DataError.h"
#include "platform/DateTime.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>

// Every allocation of this test program is counted, so that a test can bound the memory a
// load takes at its peak.
namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

} // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t live = liveBytes += size;
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

void operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        char* block = static_cast<char*>(pointer) - kHeader;
        liveBytes -= *reinterpret_cast<std::size_t*>(block);
        std::free(block);
    }
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace zr {
namespace {

// The most bytes allocated at once since the guard was made, beyond what was allocated then.
class PeakMemory {
public:
    PeakMemory() : base_(liveBytes.load()) { peakBytes = base_; }
    std::size_t Bytes() const { return peakBytes.load() - base_; }

private:
    std::size_t base_;
};

using test::Column;
using test::Def;
using test::ReadText;
using test::TempDir;

const std::string kFixtures = std::string(ZR_TEST_DATA_DIR) + "/datapacket/";

// A file of fields named f0 to f<fields - 1>, whose rows each name one of them, in turn.
std::string SparsePacket(int fields, int rows) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
                      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (int i = 0; i < fields; ++i) {
        xml += "<FIELD attrname=\"f" + std::to_string(i) + "\" fieldtype=\"i4\"/>";
    }
    xml += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (int r = 0; r < rows; ++r) {
        xml += "<ROW f" + std::to_string(r % fields) + "=\"" + std::to_string(r) + "\"/>";
    }
    return xml + "</ROWDATA></DATAPACKET>";
}

TEST(DataPacketTest, ASparseFileCostsMemoryByTheValuesItHolds) {
    // 8 000 fields and 20 000 rows of one value each: 0.7 MB of text, whose table as one
    // value per field would take 2.5 GB.
    TempDir dir;
    const std::string file = dir.File("sparse.xml");
    const std::string xml = SparsePacket(8000, 20000);
    WriteFileAtomically(file, xml);
    // Parsing the text alone takes about six times its size; the table little more.
    const std::size_t bound = 16 * xml.size();
    {
        const PeakMemory peak;
        const DataPacket packet = LoadDataPacketFile(file);
        EXPECT_LT(peak.Bytes(), bound);
        ASSERT_EQ(packet.rows.size(), 20000u);
        EXPECT_EQ(packet.rows[12345][12345 % 8000], Variant(std::int64_t{12345}));
        EXPECT_TRUE(packet.rows[12345][12344 % 8000].IsNull());
    }
    {
        const PeakMemory peak;
        TClientDataSet table;
        table.LoadFromFile(file);
        EXPECT_LT(peak.Bytes(), bound);
        table.SetRecNo(8003);
        EXPECT_EQ(table.FieldByName("f2").AsInteger(), 8002);
        EXPECT_TRUE(table.FieldByName("f3").IsNull());
        // An edit and a save keep the rows as they were.
        table.Edit();
        table.FieldByName("f7999").SetAsInteger(-1);
        table.Post();
        table.SaveToFile(dir.File("saved.xml"));
        EXPECT_LT(peak.Bytes(), bound);
    }
    TClientDataSet saved;
    saved.LoadFromFile(dir.File("saved.xml"));
    saved.SetRecNo(8003);
    EXPECT_EQ(saved.FieldByName("f2").AsInteger(), 8002);
    EXPECT_EQ(saved.FieldByName("f7999").AsInteger(), -1);
    EXPECT_EQ(WriteDataPacket(saved.ToPacket()).size(), xml.size() + 11);

    // The tolerant load reads only the fields the table has.
    TKVRClientDataSet target;
    target.AddField(Def("F2", FieldType::Int32));
    target.AddField(Def("f7999", FieldType::Int64));
    const PeakMemory peak;
    EXPECT_TRUE(target.LoadFromFileByCopy(file));
    EXPECT_LT(peak.Bytes(), bound);
    ASSERT_EQ(target.RecordCount(), 20000);
    target.SetRecNo(16003);
    EXPECT_EQ(target.FieldByName("F2").AsInteger(), 16002);
    target.SetRecNo(8000);
    EXPECT_EQ(target.FieldByName("f7999").AsInteger(), 7999);
}

TEST(DataPacketTest, EveryFieldTypeRoundTripsWithNulls) {
    struct Case {
        TFieldDef def;
        Variant value;
        const char* written; // the ROW attribute text, when worth pinning
    };
    TFieldDef bcd = Def("bcd", FieldType::BCD, 10);
    bcd.Precision = 2;
    TFieldDef fmt = Def("fmt", FieldType::FMTBcd, 18);
    fmt.Precision = 4;
    const std::vector<Case> cases = {
        {Def("s", FieldType::String, 40), Variant("Tom & \"J\" <'x'>\\\r\n\tfin é"),
         "Tom &amp; &quot;J&quot; &lt;&apos;x&apos;&gt;&#092;&#013;&#010;&#009;fin é"},
        {Def("empty", FieldType::String, 5), Variant(std::string()), ""},
        {Def("u", FieldType::WideString, 10), Variant("é€😀 ü"), "&#233;&#8364;&#128512; &#252;"},
        {Def("b", FieldType::Boolean), Variant(true), "TRUE"},
        {Def("i1", FieldType::Int8), Variant(-128), "-128"},
        {Def("i2", FieldType::Int16), Variant(-32768), "-32768"},
        {Def("i4", FieldType::Int32), Variant(2147483647), "2147483647"},
        {Def("i8", FieldType::Int64), Variant(std::numeric_limits<std::int64_t>::min()), nullptr},
        {Def("ui1", FieldType::UInt8), Variant(255), "255"},
        {Def("ui2", FieldType::UInt16), Variant(65535), "65535"},
        {Def("ui4", FieldType::UInt32), Variant(std::int64_t{4294967295}), "4294967295"},
        {Def("ui8", FieldType::UInt64), Variant(std::numeric_limits<std::int64_t>::max()), nullptr},
        {Def("r4", FieldType::Single), Variant(static_cast<double>(0.1f)), "0.1"},
        {Def("r8", FieldType::Float), Variant(3.141592653589793), "3.141592653589793"},
        {Def("whole", FieldType::Float), Variant(45.0), "45"},
        {Def("money", FieldType::Currency), Variant(12.3456), "12.3456"},
        {bcd, Variant(1234.56), "1234.56"},
        {fmt, Variant(-0.0001), "-0.0001"}, // plain decimal text, never an exponent
        {Def("d", FieldType::Date), Variant::FromDateTime(EncodeDate(2024, 2, 29)), "20240229"},
        {Def("t", FieldType::Time), Variant::FromDateTime(EncodeTime(18, 5, 30, 250)),
         "18:05:30250"},
        {Def("dt", FieldType::DateTime),
         Variant::FromDateTime(EncodeDate(2024, 1, 2) + EncodeTime(7, 30, 0, 5)),
         "20240102T07:30:00005"},
        {Def("dateonly", FieldType::DateTime), Variant::FromDateTime(EncodeDate(2024, 1, 2)),
         "20240102"},
        {Def("ts", FieldType::TimeStamp),
         Variant::FromDateTime(EncodeDateTime({1850, 6, 1}, {12, 0, 0, 0})),
         "18500601T12:00:00000"},
        {Def("blob", FieldType::Blob), Variant(std::string("\0\x01\xff bin", 7)), "AAH/IGJpbg=="},
        {Def("memo", FieldType::Memo), Variant("l1\r\nl2"), "l1&#013;&#010;l2"},
        {Def("wmemo", FieldType::WideMemo), Variant("wide ü"), "wide ü"},
    };

    DataPacket packet;
    std::vector<Variant> values;
    for (const Case& c : cases) {
        packet.fields.push_back(c.def);
        values.push_back(c.value);
    }
    packet.rows.push_back(values);
    packet.rows.push_back(Record(cases.size())); // all null
    const std::string xml = WriteDataPacket(packet);

    for (const Case& c : cases) {
        if (c.written != nullptr) {
            EXPECT_NE(xml.find(" " + c.def.Name + "=\"" + c.written + "\""), std::string::npos)
                << c.def.Name << " in " << xml;
        }
    }
    EXPECT_NE(xml.find("<ROW/>"), std::string::npos) << "nulls are left out";

    const DataPacket read = ParseDataPacket(xml);
    ASSERT_EQ(read.fields.size(), cases.size());
    ASSERT_EQ(read.rows.size(), 2u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TFieldDef& def = read.fields[i];
        EXPECT_EQ(def.Name, cases[i].def.Name);
        EXPECT_EQ(def.DataType, cases[i].def.DataType) << def.Name;
        EXPECT_EQ(def.Size, cases[i].def.Size) << def.Name;
        EXPECT_EQ(def.Precision, cases[i].def.Precision) << def.Name;
        EXPECT_TRUE(read.rows[0][i] == cases[i].value)
            << def.Name << ": " << read.rows[0][i].AsString();
        EXPECT_TRUE(read.rows[1][i].IsNull()) << def.Name;
    }
}

TEST(DataPacketTest, FieldAttributesComeInTheirOrderAndSpecialNamesGetAFieldName) {
    DataPacket packet;
    TFieldDef amount = Def("m", FieldType::BCD, 10, true);
    amount.Precision = 2;
    amount.ReadOnly = true;
    amount.Hidden = true;
    packet.fields = {amount, Def("Prix (HT) #1?", FieldType::Currency), Def("a", FieldType::Int32)};
    packet.rows.push_back({Variant(1.5), Variant(2.5), Variant()});
    const std::string xml = WriteDataPacket(packet);
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
                   "Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"m\" fieldtype=\"fixed\" "
                   "readonly=\"true\" required=\"true\" hidden=\"true\" WIDTH=\"10\" "
                   "DECIMALS=\"2\"/><FIELD fieldname=\"Prix (HT) #1?\" attrname=\"Prix__HT___1_\" "
                   "fieldtype=\"r8\" SUBTYPE=\"Money\"/><FIELD attrname=\"a\" "
                   "fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW m=\"1.5\" "
                   "Prix__HT___1_=\"2.5\"/></ROWDATA></DATAPACKET>");
    const DataPacket read = ParseDataPacket(xml);
    EXPECT_EQ(read.fields[1].Name, "Prix (HT) #1?");
    EXPECT_TRUE(read.fields[0].Required && read.fields[0].ReadOnly && read.fields[0].Hidden);
    EXPECT_TRUE(read.rows[0][1] == Variant(2.5));

    packet.rows.clear();
    EXPECT_NE(WriteDataPacket(packet).find("<ROWDATA></ROWDATA>"), std::string::npos);
}

TEST(DataPacketTest, TheLayoutExampleLoadsAndIsWrittenByteForByte) {
    const std::string file = kFixtures + "example.xml";
    TClientDataSet loaded;
    loaded.LoadFromFile(file);
    ASSERT_EQ(loaded.RecordCount(), 3);
    EXPECT_EQ(Column(loaded, "Title"), "Morning run,Tom & Jerry's,");
    EXPECT_EQ(Column(loaded, "Minutes"), "45,-5,0");
    loaded.First();
    EXPECT_TRUE(loaded.FieldByName("Done").AsBoolean());
    EXPECT_EQ(loaded.FieldByName("StartAt").AsDateTime(), EncodeTime(7, 30, 0));
    loaded.Next();
    EXPECT_FALSE(loaded.FieldByName("Done").IsNull());
    EXPECT_TRUE(loaded.FieldByName("StartAt").IsNull());
    loaded.Next();
    EXPECT_TRUE(loaded.FieldByName("Title").Value() == Variant(std::string())); // "" is not null
    EXPECT_TRUE(loaded.FieldByName("Done").IsNull());
    EXPECT_TRUE(loaded.FieldByName("Minutes").Required());
    EXPECT_EQ(WriteDataPacket(loaded.ToPacket()), test::ReadText(file));

    // The same table built by hand is saved as exactly those bytes.
    TClientDataSet table;
    table.AddField(Def("Title", FieldType::String, 40));
    table.AddField(Def("Done", FieldType::Boolean));
    table.AddField(Def("StartAt", FieldType::Time));
    table.AddField(Def("Minutes", FieldType::Int32, 0, true));
    table.CreateDataSet();
    const std::vector<std::vector<Variant>> rows = {
        {Variant("Morning run"), Variant(true), Variant("07:30"), Variant(45)},
        {Variant("Tom & Jerry's"), Variant(false), Variant(), Variant(-5)},
        {Variant(std::string()), Variant(), Variant(), Variant(0)}};
    for (const auto& row : rows) {
        table.Append();
        for (int i = 0; i < 4; ++i) {
            table.Fields(i).SetValue(row[static_cast<std::size_t>(i)]);
        }
        table.Post();
    }
    test::TempDir dir;
    table.SaveToFile(dir.File("out.xml"));
    EXPECT_EQ(test::ReadText(dir.File("out.xml")), test::ReadText(file));
}

// A packet of columns c0..c<count-1> and five rows that name them in reverse order: column i
// holds i in row r, or is left out when i + r is a multiple of 7; every third name is written
// in capitals. "ok" when every value reads back into its column.
std::string ReversedRowsChecksum(int count) {
    std::string xml = "<DATAPACKET><METADATA><FIELDS>";
    for (int i = 0; i < count; ++i) {
        xml += "<FIELD attrname=\"c" + std::to_string(i) + "\" fieldtype=\"i4\"/>";
    }
    xml += "</FIELDS></METADATA><ROWDATA>";
    for (int r = 0; r < 5; ++r) {
        xml += "<ROW";
        for (int i = count - 1; i >= 0; --i) {
            if ((i + r) % 7 != 0) {
                xml += std::string(i % 3 == 0 ? " C" : " c") + std::to_string(i) + "=\"" +
                       std::to_string(i) + "\"";
            }
        }
        xml += "/>";
    }
    xml += "</ROWDATA></DATAPACKET>";
    const DataPacket packet = ParseDataPacket(xml);
    if (packet.rows.size() != 5) {
        return "rows: " + std::to_string(packet.rows.size());
    }
    for (int r = 0; r < 5; ++r) {
        for (int i = 0; i < count; ++i) {
            const Variant& value =
                packet.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
            const Variant expected = (i + r) % 7 == 0 ? Variant() : Variant(std::int64_t{i});
            if (!(value == expected)) {
                return "row " + std::to_string(r) + " column " + std::to_string(i) + ": " +
                       value.AsString();
            }
        }
    }
    return "ok";
}

// The data folder may sit under a name outside ASCII, and a damaged file is kept aside as
// "Zirorori.xml.endommagé-…": the UTF-8 name reaches the system as it stands.
TEST(DataPacketTest, FileNamesOutsideAsciiSaveAndLoad) {
    TempDir dir;
    const std::string file = dir.Dir() + "Zirorori.xml.endommag\xC3\xA9-1";
    const std::string copy = dir.Dir() + "copie d'\xC3\xA9t\xC3\xA9.xml";
    TClientDataSet loaded;
    loaded.LoadFromFile(kFixtures + "example.xml");
    loaded.SaveToFile(file);
    TClientDataSet again;
    again.LoadFromFile(file);
    EXPECT_EQ(Column(again, "Title"), "Morning run,Tom & Jerry's,");
    again.SaveToFile(copy);
    EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(file));
}

TEST(DataPacketTest, ReadingIsTolerant) {
    TClientDataSet changes; // RowState: originals (1) and deletions (2) are not current rows
    changes.LoadFromFile(kFixtures + "changelog.xml");
    EXPECT_EQ(Column(changes, "nom"), "kept,after edit,inserted");

    TClientDataSet windows; // no encoding and not UTF-8: Windows-1252
    windows.LoadFromFile(kFixtures + "cp1252.xml");
    EXPECT_EQ(Column(windows, "nom"), "tâche répétée € œ");

    TClientDataSet loose; // BOM, quotes, comments, any case, unknown attributes
    loose.LoadFromFile(kFixtures + "tolerant.xml");
    EXPECT_EQ(Column(loose, "nom"), "un\ttab,deux \"x\"");
    EXPECT_EQ(Column(loose, "actif"), "True,False");
    EXPECT_EQ(Column(loose, "h"), "08:00:00,");
    EXPECT_EQ(loose.FieldByName("nom").Size(), 20);
    EXPECT_TRUE(loose.FieldByName("nom").Required());

    for (const char* bytes :
         {"", "<DATAPACKET/>", "<DATAPACKET><METADATA/></DATAPACKET>",
          "<datapacket><METADATA><FIELDS/></METADATA></datapacket>",
          "<DATAPACKET><METADATA><FIELDS><FIELD attrname='a' fieldtype='x'/></FIELDS>"
          "</METADATA></DATAPACKET>"}) {
        EXPECT_THROW(ParseDataPacket(bytes), DataPacketError) << bytes;
    }
    // Each ROW attribute finds its column by name in one look-up: here 8 000 columns whose
    // attributes come in reverse order, some in another letter case, some left out.
    EXPECT_EQ(ReversedRowsChecksum(8'000), "ok");

    // Columns sharing a name take its attributes in turn from where the previous attribute
    // left off, wrapping round to the first; a name in another letter case goes to the last
    // column of that name. Whatever the rows before named at the same positions.
    const DataPacket shared =
        ParseDataPacket("<DATAPACKET><METADATA><FIELDS><FIELD attrname='a' fieldtype='i4'/>"
                        "<FIELD attrname='b' fieldtype='i4'/><FIELD attrname='a' fieldtype='i4'/>"
                        "<FIELD attrname='A' fieldtype='i4'/></FIELDS></METADATA><ROWDATA>"
                        "<ROW a='1' a='2' A='3' B='4'/><ROW a='5' a='6' a='7'/>"
                        "<ROW b='8' a='9'/><ROW b='10' a='11'/><ROW a='12' B='13' a='14'/>"
                        "<ROW A='15' B='16' a='17'/><ROW A='18' a='19'/><ROW b='20' a='21'/>"
                        "</ROWDATA></DATAPACKET>");
    const auto values = [&](std::size_t row) {
        std::string text;
        for (const Variant& value : shared.rows[row]) {
            text += (value.IsNull() ? std::string("-") : value.AsString()) + ",";
        }
        return text;
    };
    const char* const expected[] = {"1,4,2,3,",    "7,-,6,-,",    "-,8,9,-,",   "-,10,11,-,",
                                    "12,13,14,-,", "-,16,17,15,", "19,-,-,18,", "-,20,21,-,"};
    ASSERT_EQ(shared.rows.size(), std::size(expected));
    for (std::size_t row = 0; row < std::size(expected); ++row) {
        EXPECT_EQ(values(row), expected[row]) << "row " << row;
    }

    // A value the reader keeps as text is converted by the table when it can.
    TClientDataSet converted;
    converted.LoadFromPacket(ParseDataPacket(
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname='h' fieldtype='time'/></FIELDS>"
        "</METADATA><ROWDATA><ROW h='07:30'/><ROW h='abc'/></ROWDATA></DATAPACKET>"));
    EXPECT_EQ(converted.FieldByName("h").AsDateTime(), EncodeTime(7, 30, 0));
    converted.Next();
    EXPECT_EQ(converted.FieldByName("h").Value().Type(), VarType::String);

    // Only the three elements are needed; ROWDATA may be missing.
    EXPECT_TRUE(
        ParseDataPacket("<DATAPACKET><METADATA><FIELDS/></METADATA></DATAPACKET>").rows.empty());
}

// A table may hold text that XML 1.0 cannot carry (NUL and the other control characters but
// tab, CR and LF; U+FFFE, U+FFFF), from a converted settings file or a paste: those characters
// are left out of the file, so that what was saved always loads back.
// A file of several hundred kilobytes is read and checked for UTF-8 a piece at a time: a
// character cut in two by the end of a piece is still UTF-8, and a byte that is not UTF-8 far
// into the file still makes the whole file read as Windows-1252 (no encoding declared).
TEST(DataPacketTest, TheWholeOfALargeFileDecidesItsEncoding) {
    struct Case {
        std::size_t at;    // where the character starts in the file
        std::string bytes; // the character as written
        const char* read;  // as the table reads it
    };
    const Case cases[] = {
        {262'143, "\xC3\xA9", "\u00E9"},     // UTF-8 "é" across 256 KiB
        {262'142, "\xE2\x82\xAC", "\u20AC"}, // UTF-8 "€" across it, one byte earlier
        {600'000, "\xE9", "\u00E9"},         // Windows-1252 "é" well after it
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string head = "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"nom\" "
                                 "fieldtype=\"string\" WIDTH=\"1000000\"/></FIELDS></METADATA>"
                                 "<ROWDATA><ROW nom=\"";
        const std::string padding(c.at - head.size(), 'x');
        const std::string file = dir.File("large.xml");
        test::WriteText(file, head + padding + c.bytes + "\"/></ROWDATA></DATAPACKET>");
        TClientDataSet table;
        table.LoadFromFile(file);
        EXPECT_EQ(table.FieldByName("nom").AsString(), padding + c.read) << c.at;
    }
}

TEST(DataPacketTest, CharactersXmlCannotCarryAreDroppedSoTheSaveLoadsBack) {
    const std::string forbidden = std::string("\0\x01\x08\x0b\x0c\x1b\x1f", 7) + "\uFFFE\uFFFF";
    TClientDataSet table;
    table.AddField(Def("nom" + forbidden, FieldType::String, 100));
    table.AddField(Def("u", FieldType::WideString, 100));
    table.AddField(Def("n", FieldType::Int32));
    table.CreateDataSet();
    table.Append();
    table.Fields(0).SetValue(Variant("a" + forbidden + "b\tc\r\nd\x7f"));
    table.Fields(1).SetValue(Variant("é" + forbidden + "€"));
    table.Fields(2).SetValue(Variant(5));
    table.Post();
    test::TempDir dir;
    table.SaveToFile(dir.File("t.xml"));

    TClientDataSet loaded;
    ASSERT_NO_THROW(loaded.LoadFromFile(dir.File("t.xml")));
    ASSERT_EQ(loaded.RecordCount(), 1);
    EXPECT_EQ(loaded.Fields(0).FieldName(), "nom");
    EXPECT_EQ(loaded.Fields(0).AsString(), "ab\tc\r\nd\x7f");
    EXPECT_EQ(loaded.Fields(1).AsString(), "é€");
    EXPECT_EQ(loaded.Fields(2).AsInteger(), 5);
    loaded.SaveToFile(dir.File("again.xml"));
    EXPECT_EQ(test::ReadText(dir.File("again.xml")), test::ReadText(dir.File("t.xml")));
}

// Every damaged file gives the tolerant load's result: an open, browsing table holding what
// could be taken, and no error.
TEST(DataPacketTest, BrokenFilesLoadByCopyWithoutError) {
    test::TempDir dir;
    const std::string directory = dir.File("a_directory.xml");
    std::filesystem::create_directory(directory);
    const std::string huge = dir.File("huge.xml");
    test::WriteText(huge, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
                          "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"nom\" "
                          "fieldtype=\"string\" WIDTH=\"100\"/><FIELD attrname=\"n\" "
                          "fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW nom=\"" +
                              std::string(10 * 1024 * 1024, 'x') +
                              "\" n=\"5\"/></ROWDATA></DATAPACKET>");
    const std::string broken = kFixtures + "broken/";
    struct Case {
        std::string file;
        std::string names; // nom of every record, in order
        std::function<void(TDataSet&)> check;
    };
    const std::vector<Case> cases = {
        {dir.File("missing.xml"), "", nullptr},
        {directory, "", nullptr},
        {broken + "empty.xml", "", nullptr},
        {broken + "plain.xml", "", nullptr},
        {broken + "truncated.xml", "", nullptr},
        {broken + "unknown_fieldtype.xml", "", nullptr},
        {broken + "no_fields.xml", "", nullptr},
        {broken + "nested_garbage.xml", "one,two", nullptr},
        {broken + "invalid_utf8.xml", "café é ÿþ í\u00a0€", nullptr},
        {broken + "bad_value.xml", "a,b,c",
         [](TDataSet& t) {
             // The values that do not convert keep what the insertion gave them.
             EXPECT_EQ(Column(t, "n"), "1,0,3");
             EXPECT_EQ(Column(t, "h"), "08:00:00,,");
         }},
        // A 10 MiB name does not fit the table's 100 characters: refused whole, never cut.
        {huge, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TKVRClientDataSet table;
        table.AddField(Def("nom", FieldType::String, 100, true));
        table.AddField(Def("n", FieldType::Int32));
        table.AddField(Def("h", FieldType::Time));
        table.AfterInsert = [](TDataSet& t) { t.FieldByName("n").SetAsInteger(0); };
        EXPECT_NO_THROW(table.LoadFromFileByCopy(c.file));
        EXPECT_TRUE(table.Active());
        EXPECT_EQ(table.State(), DataSetState::Browse);
        EXPECT_EQ(Column(table, "nom"), c.names);
        if (c.check) {
            c.check(table);
        }
    }
}

// Bytes that are not UTF-8 can reach a text field (here the command line, stored in the file as
// binary data). A save must still write a well-formed UTF-8 file, and it must read back to the
// same text, so that saving again changes nothing.
TEST(DataPacketRegressionTest, TextThatIsNotUtf8IsSavedAsUtf8AndReadsBackTheSame) {
    TempDir dir;
    // The task table's own columns for the name and the command line.
    auto makeTable = [](TKVRClientDataSet& table) {
        table.AddField(Def("nom", FieldType::String, 100, true));
        table.AddField(Def("tache", FieldType::String, 500, true));
    };
    const std::string saved = dir.File("Zirorori.xml");
    std::string first;
    {
        TKVRClientDataSet table;
        makeTable(table);
        table.LoadFromFileByCopy(std::string(ZR_TEST_DATA_DIR) +
                                 "/datapacket/binary_command_line.xml");
        ASSERT_EQ(table.RecordCount(), 1);
        EXPECT_EQ(table.FieldByName("tache").AsString(), "C:\\Outils\\sauv\xE9 \x96 copie.exe");
        table.SaveToFile(saved);
        first = ReadText(saved);
    }
    // The stray bytes are read as Windows-1252, as the load reads a file that is not UTF-8.
    EXPECT_NE(first.find("tache=\"C:&#092;Outils&#092;sauv\u00E9 \u2013 copie.exe\""),
              std::string::npos)
        << first;
    TKVRClientDataSet again;
    makeTable(again);
    again.LoadFromFileByCopy(saved);
    EXPECT_EQ(again.FieldByName("tache").AsString(), "C:\\Outils\\sauv\u00E9 \u2013 copie.exe");
    again.SaveToFile(saved);
    EXPECT_EQ(ReadText(saved), first);
}

// A number beyond the range of a 4-byte float ("r4") must not become an infinity: the file
// written next would hold "inf", which no load reads, and the value would be lost. Such a number
// does not convert to a 4-byte float field; an 8-byte float field takes it as it is.
TEST(DataPacketRegressionTest, FloatBeyondTheRangeOfR4IsNoInfinityAndReadsBackTheSame) {
    TempDir dir;
    auto makeTable = [](TKVRClientDataSet& table) {
        TFieldDef name{"nom", FieldType::String, 20};
        TFieldDef x{"x", FieldType::Single};
        TFieldDef y{"y", FieldType::Float};
        TFieldDef z{"z", FieldType::Single};
        for (const auto& def : {name, x, y, z}) {
            table.AddField(def);
        }
    };
    const std::string saved = dir.File("saved.xml");
    std::string first;
    {
        TKVRClientDataSet table;
        makeTable(table);
        table.LoadFromFileByCopy(std::string(ZR_TEST_DATA_DIR) +
                                 "/datapacket/single_out_of_range.xml");
        ASSERT_EQ(table.RecordCount(), 1);
        EXPECT_EQ(table.FieldByName("nom").AsString(), "hors limites");
        EXPECT_TRUE(table.FieldByName("x").IsNull());
        EXPECT_EQ(table.FieldByName("y").Value().AsFloat(), -1.5e300);
        EXPECT_EQ(table.FieldByName("z").Value().AsFloat(), 0.5);
        table.SaveToFile(saved);
        first = ReadText(saved);
    }
    EXPECT_EQ(first.find("inf"), std::string::npos) << first;
    TKVRClientDataSet again;
    makeTable(again);
    again.LoadFromFileByCopy(saved);
    again.SaveToFile(saved);
    EXPECT_EQ(ReadText(saved), first);
}

} // namespace
} // namespace zr
