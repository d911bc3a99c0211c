// The one-time conversion of the legacy settings file, through the store's start-up on real
// files.

#include "support/EngineTestSupport.h"
#include "support/ScopedEnv.h"

#include "config/LegacyIni.h"
#include "config/TaskStore.h"
#include "data/table/Field.h"

#include <gtest/gtest.h>

#include <clocale>
#ifndef _WIN32
#include <locale.h>
#endif
#include <optional>

namespace zr {
namespace {

using test::TempDir;

#ifndef _WIN32
// POSIX only: the decimal separator comes from LC_ALL here, from the user's settings on Windows
// (WindowsLocalFormatTest).
bool LocaleInstalled(const char* name) {
    // newlocale gives a null handle for a locale that is not installed. It builds a separate
    // object, so asking does not change the locale the process is using.
    locale_t locale = newlocale(LC_NUMERIC_MASK, name, locale_t{});
    if (locale == locale_t{}) {
        return false;
    }
    freelocale(locale);
    return true;
}
#endif

// The é before the cut takes two bytes in UTF-8, so a name cut at 40 bytes would end in "--cib"
// instead of "--cibl" and fail the comparison with LongName.
const std::string LongCommand = "/opt/outils de journée/sauvegarde --cible /srv/données -v";
// Its first 40 characters (not bytes).
const std::string LongName = "/opt/outils de journée/sauvegarde --cibl";

// The fields of the converted task that vary from case to case; CheckConversion holds the ones
// that are the same for every conversion.
struct Converted {
    std::string nom;
    std::string tache;
    std::optional<TimeParts> h1, h2, h3; // nullopt: the field is empty
};

// An empty string in ini differs from nullopt: it writes an empty file, which is expected to be
// moved although it gives no task. A record of nullopt also means that no Zirorori.xml is written.
struct IniCase {
    const char* name;
    std::optional<std::string> ini; // nullopt: no file
    std::optional<Converted> record;
};

// Returns an optional so that a case can mix times with std::nullopt. ExpectTime reads only the
// hour and the minute.
std::optional<TimeParts> Hm(int hour, int minute) {
    return TimeParts{hour, minute, 0, 0};
}

// The ASSERT here leaves only this function, so the caller still checks the other times after an
// unexpected empty field.
void ExpectTime(const TField& field, const std::optional<TimeParts>& expected) {
    SCOPED_TRACE(field.FieldName());
    if (!expected) {
        EXPECT_TRUE(field.IsNull());
        return;
    }
    ASSERT_FALSE(field.IsNull());
    // Compared as milliseconds of the day, since a time read from a decimal fraction is rarely the
    // exact double that EncodeTime gives.
    EXPECT_EQ(TimeOfDayMs(field.AsDateTime()),
              TimeOfDayMs(EncodeTime(expected->hour, expected->minute, 0)));
}

// Runs the store's start-up on dir with the case's settings file and checks the outcome.
void CheckConversion(const IniCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string ini = dir.File("Shedule.ini");
    if (c.ini) {
        test::WriteText(ini, *c.ini);
    }
    // The constructor does the whole conversion, so the settings file and LC_ALL must be in place
    // before this line.
    TTaskStore store(dir.Dir());
    // The file is moved whenever it existed, even if it held no usable command line. The suffix
    // follows the full name: Shedule.ini becomes Shedule.ini.old.ini.
    EXPECT_EQ(std::filesystem::exists(ini + ".old.ini"), c.ini.has_value());
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_EQ(std::filesystem::exists(dir.File("Zirorori.xml")), c.record.has_value());
    if (!c.record) {
        EXPECT_EQ(store.CDS().RecordCount(), 0);
        return;
    }
    // Stops here on a wrong count, as the field checks below need a current record.
    ASSERT_EQ(store.CDS().RecordCount(), 1);
    store.CDS().First();
    EXPECT_EQ(store.CDSnom->AsString(), c.record->nom);
    EXPECT_EQ(store.CDStache->AsString(), c.record->tache);
    EXPECT_TRUE(store.CDSactif->AsBoolean());
    EXPECT_FALSE(store.CDSExecOnStart->AsBoolean());
    EXPECT_EQ(store.CDSselectDays->AsInteger(), 0);
    // The days are left empty, not set to false.
    for (TField* day : {store.CDSlundi, store.CDSmardi, store.CDSmercredi, store.CDSjeudi,
                        store.CDSvendredi, store.CDSsamedi, store.CDSdimanche}) {
        EXPECT_TRUE(day->IsNull()) << day->FieldName();
    }
    ExpectTime(*store.CDSH1, c.record->h1);
    ExpectTime(*store.CDSH2, c.record->h2);
    ExpectTime(*store.CDSH3, c.record->h3);
    // The conversion was saved: a second start reads the same task from the task file.
    TTaskStore again(dir.Dir());
    // Shedule.ini was moved by the first start, so this record can only come from Zirorori.xml.
    ASSERT_EQ(again.CDS().RecordCount(), 1);
    EXPECT_EQ(again.CDStache->AsString(), c.record->tache);
}

// A section of count distinct keys, then H1 and CommandLine, then duplicates of all of them.
std::string ManyKeys(int count) {
    std::string keys;
    for (int i = 0; i < count; ++i) {
        keys += "Cle" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    // The first CommandLine must win over the one at the end. With a count of 40 000 the section
    // has 80 003 key lines: two copies of the keys, H1 and two CommandLine.
    return "[general]\n" + keys + "H1=0.25\nCommandLine=run\n" + keys + "CommandLine=second\n";
}

TEST(LegacyIniTest, ConversionCases) {
    using namespace std::string_literals;
    // Makes the point the decimal separator for every case below; it must stay in scope until the
    // loop has ended.
    test::ScopedEnv locale("LC_ALL", "C");
    // Times are fractions of a day: 0.25 is 06:00, 0.5 is 12:00, and 1.25 loses its whole day to
    // give 06:00. A missing or refused value gives 10:00 for H1, 16:00 for H2 and 22:00 for H3.
    // The case with NUL needs the s suffix, as a plain literal would be cut at its first NUL when
    // made into a string.
    const std::vector<IniCase> cases = {
        {"no settings file", std::nullopt, std::nullopt},
        {"only a command line; BOM, CR LF, names in any case",
         "\xEF\xBB\xBF[General]\r\n  commandline  =  " + LongCommand + "  \r\n",
         Converted{LongName, LongCommand, Hm(10, 0), Hm(16, 0), Hm(22, 0)}},
        {"H2 of 0 leaves H2 empty; garbage gives the default; whole days are dropped; LF",
         "[general]\nH1=abc\nH2=0\nH3=1.25\nCommandLine=run\n",
         Converted{"run", "run", Hm(10, 0), std::nullopt, Hm(6, 0)}},
        {"empty and half numbers give the defaults",
         "[general]\nH1=\nH2=1.5.2\nH3=12h\nCommandLine=run\n",
         Converted{"run", "run", Hm(10, 0), Hm(16, 0), Hm(22, 0)}},
        {"a negative number gives the time of its absolute value",
         "[general]\r\nH1=-1.25\r\nCommandLine=run",
         Converted{"run", "run", Hm(6, 0), Hm(16, 0), Hm(22, 0)}},
        {"first section and first key win; comments and other sections are skipped",
         "[other]\nCommandLine=wrong\n[general]\n; CommandLine=comment\nCommandLine=first\n"
         "commandline=second\nH1= 0.5 \n[GENERAL]\nCommandLine=third\n",
         Converted{"first", "first", Hm(12, 0), Hm(16, 0), Hm(22, 0)}},
        {"one pair of quotes around the whole value is dropped, inner quotes stay",
         "[general]\nCommandLine=\"/opt/a b/run\" \"arg\"\nH1=0.25\n",
         Converted{"\"/opt/a b/run\" \"arg\"", "\"/opt/a b/run\" \"arg\"", Hm(6, 0), Hm(16, 0),
                   Hm(22, 0)}},
        {"an empty command line makes no task but the file is moved",
         "[general]\nCommandLine=\nH1=0.5\n", std::nullopt},
        {"a file without the section", "CommandLine=run\n[autre]\nCommandLine=run\n", std::nullopt},
        {"an empty file", "", std::nullopt},
        {"a value stops at NUL, before its blanks and quotes are dropped",
         "[general]\nCommandLine= 'run' \0 --forged\nH1=0.5\0.25\n"s,
         Converted{"run", "run", Hm(12, 0), Hm(16, 0), Hm(22, 0)}},
        {"40 000 keys before the command line (each one looked up once)", ManyKeys(40'000),
         Converted{"run", "run", Hm(6, 0), Hm(16, 0), Hm(22, 0)}},
    };
    for (const IniCase& c : cases) {
        CheckConversion(c);
    }
}

#ifndef _WIN32
// POSIX only: the decimal separator comes from LC_ALL here, from the user's settings on Windows
// (WindowsLocalFormatTest).
TEST(LegacyIniTest, CommaDecimalSeparator) {
    if (!LocaleInstalled("fr_FR.UTF-8")) {
        GTEST_SKIP() << "locale fr_FR.UTF-8 is not installed";
    }
    test::ScopedEnv locale("LC_ALL", "fr_FR.UTF-8");
    // H2 expects 16:00 and not 12:00, which shows that the point is refused here and not taken as
    // a second separator.
    CheckConversion({"comma locale: 0,5 and 1,5 are 12:00, 0.5 the default",
                     "[general]\nH1=0,5\nH2=0.5\nH3=1,5\nCommandLine=run\n",
                     Converted{"run", "run", Hm(12, 0), Hm(16, 0), Hm(12, 0)}});
}
#endif

TEST(LegacyIniTest, NumberConversion) {
    struct Case {
        const char* text;
        char separator;
        std::optional<double> value;
    };
    // The whole text must be a number, apart from blanks around it. Thousands separators and an
    // exponent without digits are refused, and so are inf, nan and hexadecimal, which strtod would
    // accept. 1e999 is refused because it overflows a double.
    const std::vector<Case> cases = {
        {"0,5", ',', 0.5},
        {"0.5", ',', std::nullopt},
        {" 1,5 ", ',', 1.5},
        {"1,000.5", ',', std::nullopt},
        {"0,5", '.', std::nullopt},
        {"0.5", '.', 0.5},
        {"+2", '.', 2.0},
        {"-1.25", '.', -1.25},
        {"1.", '.', 1.0},
        {".5", '.', 0.5},
        {"1e-1", '.', 0.1},
        {"1E", '.', std::nullopt},
        {"", '.', std::nullopt},
        {"-", '.', std::nullopt},
        {"inf", '.', std::nullopt},
        {"nan", '.', std::nullopt},
        {"0x10", '.', std::nullopt},
        {"1e999", '.', std::nullopt},
    };
    for (const Case& c : cases) {
        // No case expects -99, so a conversion that reports success without setting value is
        // caught.
        double value = -99;
        EXPECT_EQ(TryStrToFloat(c.text, c.separator, value), c.value.has_value())
            << '"' << c.text << "\" with " << c.separator;
        if (c.value) {
            EXPECT_DOUBLE_EQ(value, *c.value) << c.text;
        }
    }
    // 0.41666667 is about 0.288 ms past 10:00, so the two sides agree only once rounded to whole
    // milliseconds.
    EXPECT_EQ(TimeOfDayMs(LegacyTimePart(0.41666667)), TimeOfDayMs(EncodeTime(10, 0, 0)));
    EXPECT_EQ(LegacyTimePart(3.0), 0.0);
}

TEST(LegacyIniTest, UnreadableFileIsNeitherConvertedNorMoved) {
    TempDir dir;
    // A directory under the file's name cannot be read as a file whatever the user's rights,
    // whereas removed permissions would not stop root.
    std::filesystem::create_directories(dir.Path() / "Shedule.ini"); // exists, cannot be read
    TTaskStore store(dir.Dir());
    EXPECT_EQ(store.CDS().RecordCount(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("Shedule.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Shedule.ini.old.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Zirorori.xml")));
}

TEST(LegacyIniTest, MovedFileNeverReplacesAnEarlierOne) {
    TempDir dir;
    // Takes the name the move would use, so the start-up below cannot move the file without
    // replacing this one.
    test::WriteText(dir.File("Shedule.ini.old.ini"), "earlier");
    test::WriteText(dir.File("Shedule.ini"), "[general]\nCommandLine=run\n");
    TTaskStore store(dir.Dir());
    EXPECT_EQ(store.CDS().RecordCount(), 1); // converted all the same
    EXPECT_EQ(test::ReadText(dir.File("Shedule.ini.old.ini")), "earlier");
    // With its target name taken, the settings file stays where it was, and both files are kept.
    EXPECT_TRUE(std::filesystem::exists(dir.File("Shedule.ini")));
}

} // namespace
} // namespace zr
