/*
 * Sends requests, replies, task records and run records through the control protocol's encoders
 * and back through its parsers, then compares the result with what went in. No server or socket
 * takes part: the tests work on strings alone. DataLine cuts a record's line out of an encoded
 * reply, so the record tests go through the same escaping as a whole reply. The last two tests
 * start from malformed lines and damaged records, which must raise ControlProtocolError.
 */
#include "control/ControlProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zr {
namespace {

using ::testing::HasSubstr;

// Texts that must pass the line protocol unchanged, wherever they stand.
const std::vector<std::string> HardTexts{
    "",
    "Sauvegarde",
    "avec des espaces",
    " bords ",
    "tab\tulation",
    "deux\nlignes\r\n",
    "Été ☀ 日本語",
    "%41 déjà échappé %",
    "\x1B[31mrouge\x07",
    std::string("nul\0octet", 9),
    "END",
    "ZIRORORI/1 list",
    std::string(1200, 'x'),
};

// The data line of a record, as a reply carries it (line feed excluded).
std::string DataLine(const std::vector<std::string>& record) {
    // With one record the reply is a status line, the record's line and END, so the record lies
    // between the first and second line feeds. That holds only because line feeds inside fields
    // are escaped.
    const std::string reply = EncodeReply({ReplyStatus::Ok, {}, {record}});
    const std::size_t start = reply.find('\n') + 1;
    return reply.substr(start, reply.find('\n', start) - start);
}

TEST(ControlProtocol, EveryTextPassesARequestAndAReplyUnchanged) {
    for (const std::string& text : HardTexts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // The empty text matters here too: it must come back as a second, empty argument and not
        // vanish.
        const ControlRequest request{"history", {"10", text}};
        const std::string line = EncodeRequest(request);
        // find gives the first line feed, so equality with the last position proves that the text
        // added none of its own.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        // The explicit length 3 keeps the NUL in the searched set; built from the bare literal,
        // the string would stop before it.
        EXPECT_EQ(line.find_first_of(std::string("\t\r\0", 3)), std::string::npos);
        EXPECT_EQ(ParseRequest(line.substr(0, line.size() - 1)), request);

        // The text stands in the status message and twice in the record, around an empty field
        // that must keep its place.
        const ControlReply reply{ReplyStatus::Refused, text, {{"task", text, "", text}}};
        const std::string encoded = EncodeReply(reply);
        std::vector<std::string> lines;
        // The split counts on a line feed after every line, END included, as start moves to one
        // past it.
        for (std::size_t start = 0; start < encoded.size();) {
            const std::size_t end = encoded.find('\n', start);
            lines.push_back(encoded.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2], "END");
        // ParseStatusLine fills only part of the reply; the records are parsed line by line and
        // added before the whole is compared.
        ControlReply decoded;
        ParseStatusLine(lines[0], decoded);
        decoded.Records.push_back(ParseRecordLine(lines[1]));
        EXPECT_EQ(decoded, reply);
    }
}

TEST(ControlProtocol, TasksAndRunsComeBackFieldForField) {
    for (const std::string& text : HardTexts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        TaskSummary task;
        task.Name = text;
        task.CommandLine = "/bin/echo " + text;
        task.Active = true;
        task.Times = {"08:00", "23:59"};
        task.SelectDays = true;
        // The pattern is uneven, so days returned reversed or shifted by one would not compare
        // equal.
        task.Days = {true, false, false, false, true, false, true};
        // The comparison below is exact, so the encoded number must carry enough digits to give
        // back the same double.
        task.NextStart = 46'373.333'333'333'3;
        task.LastResult = text;
        task.NextStartText = text;
        const TaskSummary back = TaskFromRecord(ParseRecordLine(DataLine(TaskRecord(task))));
        EXPECT_EQ(back.Name, task.Name);
        EXPECT_EQ(back.CommandLine, task.CommandLine);
        EXPECT_EQ(back.Active, task.Active);
        EXPECT_EQ(back.StartsWithSession, task.StartsWithSession);
        EXPECT_EQ(back.Times, task.Times);
        EXPECT_EQ(back.SelectDays, task.SelectDays);
        EXPECT_EQ(back.Days, task.Days);
        EXPECT_EQ(back.NextStart, task.NextStart);
        EXPECT_EQ(back.Running, task.Running);
        EXPECT_EQ(back.LastResult, task.LastResult);
        EXPECT_EQ(back.NextStartText, task.NextStartText);
    }

    RunRow ended;
    ended.Id = 42;
    ended.TaskName = "Été\tsoir";
    ended.CommandLine = "a\nb";
    ended.Trigger = RunTrigger::Slot;
    ended.Slot = 2;
    ended.SlotTime = 0.75;
    ended.Planned = 46'373.75;
    // Read as days, this is one second after Planned: 0.000011574074 × 86400 is about 1.
    ended.Started = 46'373.750'011'574'074;
    ended.Pid = 4321;
    ended.Ended = 46'373.76;
    ended.DurationMs = 864'000;
    ended.ExitCode = -3;
    ended.OutputFile = "/tmp/sortie 1.txt";
    ended.Outcome = RunOutcome::Stopped;
    RunRow failed;
    failed.Id = 7;
    failed.Trigger = RunTrigger::RunNow;
    failed.Failure = "Impossible de lancer le process /x";
    failed.Unfollowed = true;
    failed.Signal = 9;
    // The default RunRow checks that fields nobody set come back as they were.
    for (const RunRow& row : {ended, failed, RunRow{}}) {
        const RunRow back = RunFromRecord(ParseRecordLine(DataLine(RunRecord(row))));
        EXPECT_EQ(back.Id, row.Id);
        EXPECT_EQ(back.TaskName, row.TaskName);
        EXPECT_EQ(back.CommandLine, row.CommandLine);
        EXPECT_EQ(back.Trigger, row.Trigger);
        EXPECT_EQ(back.Slot, row.Slot);
        EXPECT_EQ(back.SlotTime, row.SlotTime);
        EXPECT_EQ(back.Planned, row.Planned);
        EXPECT_EQ(back.Started, row.Started);
        EXPECT_EQ(back.Pid, row.Pid);
        EXPECT_EQ(back.Ended, row.Ended);
        EXPECT_EQ(back.DurationMs, row.DurationMs);
        EXPECT_EQ(back.ExitCode, row.ExitCode);
        EXPECT_EQ(back.Signal, row.Signal);
        EXPECT_EQ(back.Failure, row.Failure);
        EXPECT_EQ(back.OutputFile, row.OutputFile);
        EXPECT_EQ(back.Unfollowed, row.Unfollowed);
        EXPECT_EQ(back.Outcome, row.Outcome);
        EXPECT_EQ(back.ResultText(), row.ResultText());
    }
}

TEST(ControlProtocol, BadLinesAreRefusedWithTheirReason) {
    // Case counts in both the protocol name and the command: "zirorori/1" is no request at all,
    // and "LIST" is an unknown command. A wrong version number gets its own message. The last two
    // lines hold an escape cut short and one whose letters are not hexadecimal.
    const struct {
        std::string line;
        std::string reason;
    } cases[] = {
        {"", "Requête invalide"},
        {"GET / HTTP/1.0", "Requête invalide"},
        {"zirorori/1 list", "Requête invalide"},
        {"ZIRORORI/2 list", "Version du protocole non prise en charge : ZIRORORI/2"},
        {"ZIRORORI/1", "Requête invalide"},
        {"ZIRORORI/1 fly", "Commande inconnue : fly"},
        {"ZIRORORI/1 LIST", "Commande inconnue : LIST"},
        {"ZIRORORI/1 run", "Nombre d'arguments invalide pour run"},
        {"ZIRORORI/1 run a b", "Nombre d'arguments invalide pour run"},
        {"ZIRORORI/1 list x", "Nombre d'arguments invalide pour list"},
        {"ZIRORORI/1 run %4", "Échappement invalide"},
        {"ZIRORORI/1 run a%zzb", "Échappement invalide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            ParseRequest(c.line);
            // Reached only when the parser returns normally; without it an accepted bad line would
            // pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const ControlProtocolError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
    }
    // A terminal's CR LF and an omitted task name are taken.
    EXPECT_EQ(ParseRequest("ZIRORORI/1 list\r"), (ControlRequest{"list", {}}));
    // The parser adds no empty argument for the missing name, so the list keeps one entry.
    EXPECT_EQ(ParseRequest("ZIRORORI/1 history 5"), (ControlRequest{"history", {"5"}}));
}

TEST(ControlProtocol, DamagedRecordsAreRefused) {
    // Damaged copies are made from a valid record, so that the damage alone explains the refusal.
    std::vector<std::string> task = TaskRecord(TaskSummary{});
    const std::vector<std::vector<std::string>> badTasks{
        {},
        {"run"},
        // (An instance of the version before sends no next-start text: one field less.)
        std::vector<std::string>(task.begin(), task.end() - 2),
        [&] {
            auto bad = task;
            bad[3] = "oui";
            return bad;
        }(),
        [&] {
            auto bad = task;
            bad[7] = "101";
            return bad;
        }(),
        [&] {
            // A decimal comma must be refused, not read as 8 with the rest dropped.
            auto bad = task;
            bad[8] = "8,5";
            return bad;
        }(),
    };
    for (const auto& record : badTasks) {
        EXPECT_THROW(TaskFromRecord(record), ControlProtocolError);
    }
    std::vector<std::string> run = RunRecord(RunRow{});
    // Each pass damages one field of a fresh copy, and the field number is printed if no exception
    // comes.
    for (const std::size_t field : {1u, 4u, 9u, 11u, 17u}) {
        auto bad = run;
        bad[field] = "x";
        EXPECT_THROW(RunFromRecord(bad), ControlProtocolError) << field;
    }
    // Unlike "x" above, "99" is a well-formed number, so this field's value must be checked as
    // well as its syntax.
    run[17] = "99";
    EXPECT_THROW(RunFromRecord(run), ControlProtocolError);
}

} // namespace
} // namespace zr
