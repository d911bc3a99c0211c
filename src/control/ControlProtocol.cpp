/*
 * Turns the control socket's requests and replies into text lines and reads them back, raising
 * ControlProtocolError for text that does not fit. Requests are cut at spaces, data lines at tabs,
 * and escaping keeps both characters out of the pieces, so a line is always cut first and
 * unescaped after. Task and run rows pass through a middle form, a flat list of plain strings
 * whose positions carry the meaning: the Record functions build it and EncodeReply escapes it,
 * then ParseRecordLine unescapes it and the FromRecord functions check it. The functions share no
 * mutable state, so several threads may call them at once.
 */
#include "control/ControlProtocol.h"

#include <array>
#include <charconv>

namespace zr {

using namespace std::string_view_literals;

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Gives 0 to 15, or -1 for a character that is not a hexadecimal digit. Lower case is read too,
// although EscapeField writes upper case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The text cut at each separator; n separators make n + 1 parts, empty ones kept.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        // Without a separator, at is npos and substr takes all that is left, so the last part is
        // stored before the return. Empty text therefore gives one empty part, not zero parts.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

struct VerbArity {
    std::string_view Verb;
    std::size_t Least;
    std::size_t Most;
};

// ParseRequest accepts just the verbs listed here, so a new verb needs a row as well as its
// constant. The bounds also protect the server, which reads arguments[0] without looking at the
// count: a verb that needs an argument must have Least at 1 or more.
constexpr std::array<VerbArity, 12> Verbs{{
    {control::VerbList, 0, 0},
    {control::VerbHistory, 1, 2},
    {control::VerbRow, 1, 1},
    {control::VerbOutput, 1, 1},
    {control::VerbNames, 0, 0},
    {control::VerbRunning, 0, 0},
    {control::VerbRun, 1, 1},
    {control::VerbStopRun, 1, 1},
    {control::VerbReload, 0, 0},
    {control::VerbStartup, 0, 1},
    {control::VerbShow, 0, 0},
    {control::VerbStop, 0, 0},
}};

[[noreturn]] void BadField(std::string_view what) {
    throw ControlProtocolError("Réponse invalide de l'instance : " + std::string(what));
}

std::string Number(std::int64_t value) {
    return std::to_string(value);
}

// Shortest text that reads back as the same double, whatever the locale.
std::string Number(double value) {
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so 32
    // leave room and the "0" below is a mere fallback.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : std::string("0");
}

std::string Flag(bool value) {
    return value ? "1" : "0";
}

// The number must fill the whole text: from_chars stops at the first character it cannot use, so
// "12x" leaves end short of the text's end and is refused. Leading spaces, a leading '+' and
// values too large for T are refused as well.
template <typename T> T ReadNumber(const std::string& text, std::string_view what) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        BadField(what);
    }
    return value;
}

bool ReadFlag(const std::string& text, std::string_view what) {
    if (text != "0" && text != "1") {
        BadField(what);
    }
    return text == "1";
}

// An absent value becomes the empty field. Number never gives empty text, so an absent value and 0
// stay distinct for ReadOptional.
template <typename T> std::string Optional(const std::optional<T>& value) {
    return value ? Number(*value) : std::string();
}

template <typename T>
std::optional<T> ReadOptional(const std::string& text, std::string_view what) {
    if (text.empty()) {
        return std::nullopt;
    }
    return ReadNumber<T>(text, what);
}

// Must come before any indexing of a record: once it returns, the FromRecord functions read fixed
// positions without further bounds checks. The empty test stands first because record[0] needs an
// element.
void CheckRecord(const std::vector<std::string>& record, std::string_view kind, std::size_t size) {
    if (record.empty() || record[0] != kind || record.size() != size) {
        BadField(std::string("ligne de type ") + std::string(kind) + " attendue");
    }
}

} // namespace

std::string EscapeField(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative, pass the
        // <= 0x20 test and give a negative index into HexDigits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == '%' || byte == 0x7F) {
            escaped += '%';
            // High four bits first, then the low four: a line feed, 0x0A, gives digits 0 and A,
            // hence "%0A".
            escaped += HexDigits[byte >> 4];
            escaped += HexDigits[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string UnescapeField(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain += text[i];
            continue;
        }
        // A '%' too near the end counts as a bad digit, so "%4" is refused without reading past
        // the text.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            throw ControlProtocolError("Échappement invalide dans « " +
                                       std::string(text.substr(0, 40)) + " »");
        }
        // "%41" gives high 4 and low 1, so 4 * 16 + 1 = 65, the letter A. The two digits are
        // skipped here and the '%' by the loop's own step.
        plain += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return plain;
}

std::string EncodeRequest(const ControlRequest& request) {
    std::string line(control::Version);
    line += ' ';
    // The verb goes out as it is, unescaped, so it must hold no space or line break.
    line += request.Verb;
    for (const std::string& argument : request.Arguments) {
        // The space is written even before an empty argument: "history" with "50" and "" ends in
        // "50 " and Split gives the empty argument back.
        line += ' ';
        line += EscapeField(argument);
    }
    line += '\n';
    return line;
}

ControlRequest ParseRequest(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> words = Split(line, ' ');
    // The first nine characters, up to the slash, tell a line of another protocol from one of
    // another version: "ZIRORORI/2 list" passes here and gets the more precise message below.
    if (words.size() < 2 || words[0].substr(0, 9) != "ZIRORORI/"sv) {
        throw ControlProtocolError("Requête invalide");
    }
    if (words[0] != control::Version) {
        throw ControlProtocolError(
            "Version du protocole non prise en charge : " + EscapeField(words[0]) +
            " (attendue : " + std::string(control::Version) + ")");
    }
    ControlRequest request;
    request.Verb = std::string(words[1]);
    // Cannot wrap below zero, as fewer than two words were refused above.
    const std::size_t count = words.size() - 2;
    for (const VerbArity& verb : Verbs) {
        if (verb.Verb != request.Verb) {
            continue;
        }
        if (count < verb.Least || count > verb.Most) {
            throw ControlProtocolError("Nombre d'arguments invalide pour " + request.Verb);
        }
        for (std::size_t i = 2; i < words.size(); ++i) {
            // Unescaped after the cut, so a "%20" inside an argument becomes a space without
            // splitting it.
            request.Arguments.push_back(UnescapeField(words[i]));
        }
        return request;
    }
    throw ControlProtocolError("Commande inconnue : " + EscapeField(request.Verb));
}

std::string EncodeReply(const ControlReply& reply) {
    std::string text(control::Version);
    switch (reply.Status) {
    case ReplyStatus::Ok:
        text += " OK";
        break;
    case ReplyStatus::Refused:
        text += " REFUSED";
        break;
    case ReplyStatus::Error:
        text += " ERROR";
        break;
    }
    // A refusal or an error has its message field even when the message is empty, and the line
    // then ends in a space; ParseStatusLine reads that as a third, empty word. OK without a
    // message stays at two words.
    if (!reply.Message.empty() || reply.Status != ReplyStatus::Ok) {
        text += ' ';
        text += EscapeField(reply.Message);
    }
    text += '\n';
    for (const std::vector<std::string>& record : reply.Records) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i > 0) {
                text += '\t';
            }
            // Tabs and line feeds inside a field become "%09" and "%0A", so those left in the text
            // are the separators alone.
            text += EscapeField(record[i]);
        }
        text += '\n';
    }
    text += control::EndLine;
    text += '\n';
    return text;
}

void ParseStatusLine(std::string_view line, ControlReply& reply) {
    const std::vector<std::string_view> words = Split(line, ' ');
    // The message is escaped and holds no space, so a valid line has two or three words. The
    // version must match exactly, as the layout of the records depends on it.
    if (words.empty() || words[0] != control::Version || words.size() < 2 || words.size() > 3) {
        throw ControlProtocolError("Réponse invalide de l'instance (version du protocole "
                                   "différente ?)");
    }
    if (words[1] == "OK") {
        reply.Status = ReplyStatus::Ok;
    } else if (words[1] == "REFUSED") {
        reply.Status = ReplyStatus::Refused;
    } else if (words[1] == "ERROR") {
        reply.Status = ReplyStatus::Error;
    } else {
        BadField("état inconnu");
    }
    reply.Message = words.size() == 3 ? UnescapeField(words[2]) : std::string();
}

std::vector<std::string> ParseRecordLine(std::string_view line) {
    std::vector<std::string> record;
    // An empty line gives a record with one empty field, which CheckRecord later refuses for its
    // kind.
    for (const std::string_view field : Split(line, '\t')) {
        record.push_back(UnescapeField(field));
    }
    return record;
}

// The order of the fields is the contract with TaskFromRecord: a change here needs the same change
// there.
std::vector<std::string> TaskRecord(const TaskSummary& task) {
    std::string times;
    for (const std::string& time : task.Times) {
        times += times.empty() ? "" : " ";
        // The times share one field, separated by spaces, so each is escaped on its own first;
        // EncodeReply then escapes the whole field again. Times "a b" and "c" give the field
        // "a%20b c", sent as "a%2520b%20c", and each reading step undoes one layer.
        times += EscapeField(time);
    }
    std::string days;
    for (const bool day : task.Days) {
        days += day ? '1' : '0';
    }
    return {std::string(control::KindTask),
            task.Name,
            task.CommandLine,
            Flag(task.Active),
            Flag(task.StartsWithSession),
            times,
            Flag(task.SelectDays),
            days,
            Number(task.NextStart),
            Flag(task.Running),
            task.LastResult,
            task.NextStartText};
}

// A record of 12 fields is checked against 12 and any other against 11, so exactly these two sizes
// pass.
TaskSummary TaskFromRecord(const std::vector<std::string>& record) {
    // An instance of an earlier version sends no next-start text.
    CheckRecord(record, control::KindTask, record.size() == 12 ? 12 : 11);
    TaskSummary task;
    task.Name = record[1];
    task.CommandLine = record[2];
    task.Active = ReadFlag(record[3], "active");
    task.StartsWithSession = ReadFlag(record[4], "lancée au démarrage");
    // Split would turn an empty field into one empty time; the test keeps a task without times at
    // an empty list.
    if (!record[5].empty()) {
        for (const std::string_view time : Split(record[5], ' ')) {
            task.Times.push_back(UnescapeField(time));
        }
    }
    task.SelectDays = ReadFlag(record[6], "jours choisis");
    // Checked before the loop, which takes one character of the field for each day.
    if (record[7].size() != task.Days.size()) {
        BadField("jours");
    }
    for (std::size_t i = 0; i < task.Days.size(); ++i) {
        task.Days[i] = ReadFlag(record[7].substr(i, 1), "jours");
    }
    task.NextStart = ReadNumber<double>(record[8], "prochain lancement");
    task.Running = ReadFlag(record[9], "en cours");
    task.LastResult = record[10];
    // With 11 fields, NextStartText keeps its default value.
    if (record.size() > 11) {
        task.NextStartText = record[11];
    }
    return task;
}

// Builds the 18 fields that RunFromRecord expects, in the same order. The trigger and the outcome
// travel as their numeric values, so reordering those enumerators changes what the other end
// reads.
std::vector<std::string> RunRecord(const RunRow& row) {
    return {std::string(control::KindRun),
            Number(row.Id),
            row.TaskName,
            row.CommandLine,
            Number(static_cast<std::int64_t>(row.Trigger)),
            Number(static_cast<std::int64_t>(row.Slot)),
            Number(row.SlotTime),
            Number(row.Planned),
            Number(row.Started),
            Number(static_cast<std::int64_t>(row.Pid)),
            Optional(row.Ended),
            Optional(row.DurationMs),
            row.ExitCode ? Number(static_cast<std::int64_t>(*row.ExitCode)) : std::string(),
            row.Signal ? Number(static_cast<std::int64_t>(*row.Signal)) : std::string(),
            row.Failure,
            row.OutputFile,
            Flag(row.Unfollowed),
            Number(static_cast<std::int64_t>(row.Outcome))};
}

RunRow RunFromRecord(const std::vector<std::string>& record) {
    CheckRecord(record, control::KindRun, 18);
    RunRow row;
    row.Id = ReadNumber<std::int64_t>(record[1], "numéro");
    row.TaskName = record[2];
    row.CommandLine = record[3];
    const int trigger = ReadNumber<int>(record[4], "déclencheur");
    // Checked before the cast, so that no number outside the enumeration becomes a RunTrigger.
    // RunNow serves as the upper bound: an enumerator placed after it would be refused until this
    // test follows.
    if (trigger < 0 || trigger > static_cast<int>(RunTrigger::RunNow)) {
        BadField("déclencheur");
    }
    row.Trigger = static_cast<RunTrigger>(trigger);
    row.Slot = ReadNumber<int>(record[5], "horaire");
    row.SlotTime = ReadNumber<double>(record[6], "heure");
    row.Planned = ReadNumber<double>(record[7], "prévu");
    row.Started = ReadNumber<double>(record[8], "début");
    // Read with the 64 bits RunRecord wrote, then converted to the platform's own type.
    row.Pid = static_cast<ProcessId>(ReadNumber<std::int64_t>(record[9], "processus"));
    row.Ended = ReadOptional<double>(record[10], "fin");
    row.DurationMs = ReadOptional<std::int64_t>(record[11], "durée");
    row.ExitCode = ReadOptional<int>(record[12], "code de sortie");
    row.Signal = ReadOptional<int>(record[13], "signal");
    row.Failure = record[14];
    row.OutputFile = record[15];
    row.Unfollowed = ReadFlag(record[16], "suivi");
    const int outcome = ReadNumber<int>(record[17], "résultat");
    // The same range test as for the trigger, with Stopped as the upper bound.
    if (outcome < 0 || outcome > static_cast<int>(RunOutcome::Stopped)) {
        BadField("résultat");
    }
    row.Outcome = static_cast<RunOutcome>(outcome);
    return row;
}

} // namespace zr
