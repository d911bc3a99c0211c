/*
 * Turns the program's arguments into one command, carries it out and returns its exit code, or
 * returns nothing so that the program starts. RunCommandLine first looks for a word of the command
 * line; without one it only checks that the start or Qt knows the arguments. Otherwise ReadOptions
 * builds an Options and Carry acts on it: help and version at once, the reading commands through
 * an IControlHandler that is the running instance or the files, the rest through the running
 * instance alone. Usage mistakes and a missing instance travel as exceptions to RunCommandLine,
 * which turns them into a message on Err and an exit code.
 */
#include "cli/CommandLine.h"

#include "cli/OutputFormat.h"
#include "control/ControlClient.h"
#include "log/VisibleText.h"
#include "platform/AsciiText.h"
#include "platform/LocalFormat.h"
#include "platform/LocalSocket.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace zr {

namespace {

// None stands for "no command read yet": ReadOptions uses it to notice a second command and throws
// rather than return it.
enum class Verb { None, List, Run, StopRun, History, Output, Raise, Reload, Stop, Help, Version };
enum class Format { Text, Tsv, Json };
// How ReadOptions treats the word after a command: leaves it alone, requires it, or takes it
// unless it is itself a word of the command line.
enum class Takes { Nothing, Argument, MaybeArgument };

// Word has to be in the form OptionWord produces, lower case with a single dash; an entry written
// otherwise would match nothing.
struct Command {
    std::string_view Word;
    Verb Kind;
    Takes Argument;
};

// The count is part of the type. Were it larger than the list, the spare entries would have an
// empty Word and Verb::None, and an empty argument would match them.
constexpr std::array<Command, 12> Commands{{
    {"-list", Verb::List, Takes::Nothing},
    {"-run", Verb::Run, Takes::Argument},
    {"-stop-run", Verb::StopRun, Takes::Argument},
    {"-history", Verb::History, Takes::MaybeArgument},
    {"-output", Verb::Output, Takes::Argument},
    {"-raise", Verb::Raise, Takes::Nothing},
    {"-reload", Verb::Reload, Takes::Nothing},
    {"-stop", Verb::Stop, Takes::Nothing},
    {"-help", Verb::Help, Takes::Nothing},
    {"-h", Verb::Help, Takes::Nothing},
    {"-?", Verb::Help, Takes::Nothing},
    {"-version", Verb::Version, Takes::Nothing},
}};
// One of these alone is enough to make the arguments a command line: "-tsv" by itself ends in an
// error about the absent command and does not start the program.
constexpr std::array<std::string_view, 3> CommandOptions{"-tsv", "-json", "-limit"};
// The options of the program's start, which the command line leaves to it.
constexpr std::array<std::string_view, 3> StartOptions{"-register", "-show", "-nogui"};
// Qt's own options, which it reads at the program's start; "-style=fusion" is accepted too.
constexpr std::array<std::string_view, 7> ToolkitFlags{
    "-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-testability", "-qmljsdebugger"};
// UnknownStartArgument skips the argument after one of these without looking at it, so a flag that
// takes no value would hide a typing mistake behind it if listed here.
constexpr std::array<std::string_view, 17> ToolkitOptionsWithValue{"-platform",
                                                                   "-platformpluginpath",
                                                                   "-platformtheme",
                                                                   "-plugin",
                                                                   "-qwindowgeometry",
                                                                   "-qwindowicon",
                                                                   "-qwindowtitle",
                                                                   "-session",
                                                                   "-display",
                                                                   "-geometry",
                                                                   "-style",
                                                                   "-stylesheet",
                                                                   "-name",
                                                                   "-title",
                                                                   "-visual",
                                                                   "-fontengine",
                                                                   "-dialogs"};

// HelpText states this number too; the two have to change together.
constexpr std::size_t DefaultHistoryRows = 50;

// Also the first line of HelpText. UnknownOption cuts off the final line break, so the text has to
// keep ending with one.
const char* const UsageLine = "Usage : Duzizurad [option...]\n";
const char* const HelpText =
    "Usage : Duzizurad [option...]\n"
    "\n"
    "Au lancement de Zirorori :\n"
    "  -show            affiche la fenêtre au lancement au lieu de la cacher\n"
    "  -register        lance Zirorori à chaque ouverture de session\n"
    "  -nogui           planifie les tâches sans fenêtre ni icône\n"
    "\n"
    "Commandes (auprès de l'instance lancée) :\n"
    "  -list            liste les tâches\n"
    "  -run <nom>       lance une tâche maintenant\n"
    "  -stop-run <n°>   arrête une exécution en cours et les programmes qu'elle a lancés\n"
    "  -history [nom]   affiche les dernières exécutions (de toutes les tâches, ou d'une)\n"
    "  -output <n°>     affiche une exécution et sa sortie\n"
    "  -raise           affiche la fenêtre de l'instance lancée\n"
    "  -reload          relit le fichier des tâches après une modification extérieure\n"
    "  -stop            arrête Zirorori\n"
    "  -help            affiche cette aide (aussi -h, -? et --help)\n"
    "  -version         affiche la version de Zirorori\n"
    "\n"
    "Options des commandes :\n"
    "  -limit <n>       nombre d'exécutions affichées par -history (50 par défaut)\n"
    "  -tsv             colonnes séparées par des tabulations, pour les scripts\n"
    "  -json            JSON, pour les scripts\n"
    "\n"
    "Chaque option s'écrit aussi avec deux tirets (--list, --nogui, ...).\n"
    "Sans instance lancée, -list, -history et -output lisent les fichiers de Zirorori.\n"
    "Codes de sortie : 0 fait, 1 refusé, 2 aucune instance lancée.\n";

// Index 0 is Monday, so a day's name is at its ISO number minus 1: day 3 is "mer".
constexpr std::array<const char*, 7> DayNames{"lun", "mar", "mer", "jeu", "ven", "sam", "dim"};

// A mistake in the arguments; the message is French.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An argument that is no option of the program nor of Qt: told with the help's first line.
class UnknownOption : public UsageError {
public:
    // The argument goes through VisibleText here because the message holds a line break of its own
    // and is later written as it stands. The last character of UsageLine is dropped since the code
    // that writes the message adds the line break.
    explicit UnknownOption(const std::string& argument)
        : UsageError("Option inconnue : " + VisibleText(argument) + "\n" +
                     std::string(UsageLine, std::strlen(UsageLine) - 1)) {}
};

// The result of ReadOptions. Word is the command in its compared form, kept for the message about
// two commands; Argument stays empty for a command given without one, which for -history means no
// task name.
struct Options {
    Verb Kind = Verb::None;
    std::string Word;
    std::string Argument;
    Format Output = Format::Text;
    std::size_t Limit = DefaultHistoryRows;
};

// The option as the program compares it: letters A to Z lowered, and "--list" read as "-list"
// (the terminal's usual form of every option).
std::string OptionWord(const std::string& argument) {
    // "--List" becomes "-list". The size test leaves a bare "--" as it is, and only one dash is
    // removed: "---list" becomes "--list" and matches no option.
    const std::string word = LowerAscii(argument);
    return word.starts_with("--") && word.size() > 2 ? word.substr(1) : word;
}

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// argument is no command.
const Command* FindCommand(const std::string& argument) {
    const std::string word = OptionWord(argument);
    for (const Command& command : Commands) {
        if (command.Word == word) {
            return &command;
        }
    }
    return nullptr;
}

// Expects the argument as typed. Passing a word already normalised would remove a second dash, and
// "---tsv" would then be accepted.
bool IsIn(const auto& words, const std::string& argument) {
    const std::string word = OptionWord(argument);
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Decides two things: whether the program acts as a command line at all, and whether the word
// after -history is a task name. The start options are left out on purpose of the first: "-nogui"
// alone has to start the program.
bool IsCommandLineWord(const std::string& argument) {
    return FindCommand(argument) != nullptr || IsIn(CommandOptions, argument);
}

// Accepts the text only when the whole of it is a number that fits T. "12a" stops before the end,
// a leading space or "+" is an error for from_chars, an overflow sets the error, and "-5" is read
// only when T is signed.
template <typename T> std::optional<T> ReadNumber(const std::string& text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads the arguments in one pass, in any order around the command; a value is consumed by moving
// the index past it. It either returns an Options with a command in it or throws a UsageError.
Options ReadOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::string word = OptionWord(argument);
        const bool hasNext = i + 1 < arguments.size();
        if (const Command* command = FindCommand(argument)) {
            // Even the same command twice is refused, as only the presence of an earlier one is
            // tested.
            if (options.Kind != Verb::None) {
                throw UsageError("Une seule commande à la fois : " + options.Word + " et " + word);
            }
            options.Kind = command->Kind;
            options.Word = word;
            if (command->Argument == Takes::Argument) {
                if (!hasNext) {
                    throw UsageError("L'option " + word + " attend une valeur (voir -help)");
                }
                // The next word is taken whatever it looks like, so a task whose name begins with
                // a dash can still be run: "-run -list" asks for the task "-list".
                options.Argument = arguments[++i];
            } else if (command->Argument == Takes::MaybeArgument && hasNext &&
                       !IsCommandLineWord(arguments[i + 1])) {
                // "-history Copie -tsv" takes "Copie" as the name; with "-history -tsv" the name
                // stays empty and "-tsv" is read on the next turn.
                options.Argument = arguments[++i];
            }
        } else if (word == "-tsv" || word == "-json") {
            const Format format = word == "-tsv" ? Format::Tsv : Format::Json;
            // Format::Text also means that no format was chosen yet. Repeating the same format
            // passes, while "-tsv -json" is refused in either order.
            if (options.Output != Format::Text && options.Output != format) {
                throw UsageError("Choisissez -tsv ou -json, pas les deux");
            }
            options.Output = format;
        } else if (word == "-limit") {
            // Testing hasNext first keeps the access inside the list. A missing value, an
            // unreadable one and 0 all end in the same message.
            const auto limit = hasNext ? ReadNumber<std::size_t>(arguments[i + 1]) : std::nullopt;
            if (!limit || *limit == 0) {
                throw UsageError("L'option -limit attend un nombre positif");
            }
            options.Limit = *limit;
            ++i;
        } else if (IsIn(StartOptions, argument)) {
            throw UsageError("L'option " + word + " ne s'emploie pas avec les commandes");
        } else {
            // Qt's options end here as well: "-list -platform offscreen" is refused, since they
            // are known only to the check made when no command is present.
            throw UnknownOption(argument);
        }
    }
    // Reached with options but no command, for example "-limit 5" alone.
    if (options.Kind == Verb::None) {
        throw UsageError("Aucune commande indiquée (voir -help)");
    }
    return options;
}

// A cell of a terminal table: one harmless line, tabs included.
std::string Cell(std::string_view text) {
    std::string cell = VisibleText(text);
    std::replace(cell.begin(), cell.end(), '\t', ' ');
    return cell;
}

// A space goes before each time but the first; a task without times gives an empty text.
std::string JoinedTimes(const TaskSummary& task) {
    std::string times;
    for (const std::string& time : task.Times) {
        times += times.empty() ? "" : " ";
        times += time;
    }
    return times;
}

// The ISO numbers (1 = Monday) of the days the task may run on.
std::vector<int> TaskDays(const TaskSummary& task) {
    std::vector<int> days;
    for (std::size_t d = 0; d < task.Days.size(); ++d) {
        // Without SelectDays the flags in Days are ignored and all days count. With it, flags set
        // at indexes 0 and 2 give 1 and 3.
        if (!task.SelectDays || task.Days[d]) {
            days.push_back(static_cast<int>(d) + 1);
        }
    }
    return days;
}

// The list can be empty only when SelectDays is on and no flag is set, hence "aucun". Flags for
// days 1 and 3 give "lun mer".
std::string DaysText(const TaskSummary& task) {
    if (!task.SelectDays) {
        return "tous les jours";
    }
    std::string text;
    for (const int day : TaskDays(task)) {
        text += text.empty() ? "" : " ";
        text += DayNames[static_cast<std::size_t>(day - 1)];
    }
    return text.empty() ? "aucun" : text;
}

// Returns finished JSON text. An absent value becomes null, which keeps it apart from a real 0;
// OptionalText marks the same case in TSV with an empty field.
std::string JsonNumber(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

// A value of 0 stands for "no date" and becomes null instead of a quoted date.
std::string JsonDate(TDateTime value) {
    return value == 0 ? "null" : JsonString(IsoDateTime(value));
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

// Brings the int fields of a run, exit code and signal, to the type JsonNumber and OptionalText
// take, keeping "absent" as absent.
std::optional<std::int64_t> Widened(const std::optional<int>& value) {
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::string OptionalText(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// Writes each row as one tab-separated line, its fields escaped.
void WriteTsv(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            out << (c > 0 ? "\t" : "") << TsvField(row[c]);
        }
        out << '\n';
    }
}

// Writes the objects (each a list of "key": value members) as a JSON array, one per line.
void WriteJsonArray(std::ostream& out, const std::vector<std::string>& objects) {
    // No objects give "[]" on one line. Two give "[", each object on its own line after a space
    // with a comma after the first, then "]" on a last line.
    out << '[';
    for (std::size_t i = 0; i < objects.size(); ++i) {
        out << (i > 0 ? ",\n " : "\n ") << objects[i];
    }
    out << (objects.empty() ? "]\n" : "\n]\n");
}

// Only the keys are quoted here: each value has to be JSON text already, from JsonString,
// JsonNumber and the like. A size above 1 means that a member follows the opening brace, so a
// comma is due.
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string object = "{";
    for (const auto& [key, value] : members) {
        object += (object.size() > 1 ? ", " : "") + JsonString(key) + ": " + value;
    }
    return object + "}";
}

// The script formats keep their shape when there are no tasks, an empty array or the header line
// alone; only the text format answers with a sentence.
void PrintTasks(std::ostream& out, const std::vector<TaskSummary>& tasks, Format format) {
    if (format == Format::Json) {
        std::vector<std::string> objects;
        for (const TaskSummary& task : tasks) {
            std::string times = "[";
            for (const std::string& time : task.Times) {
                // The text starts as "[", so a size of 1 marks the first element, which takes no
                // comma.
                times += (times.size() > 1 ? ", " : "") + JsonString(time);
            }
            std::string days = "[";
            for (const int day : TaskDays(task)) {
                days += (days.size() > 1 ? ", " : "") + std::to_string(day);
            }
            objects.push_back(JsonObject({{"nom", JsonString(task.Name)},
                                          {"commande", JsonString(task.CommandLine)},
                                          {"active", JsonBool(task.Active)},
                                          {"auDemarrage", JsonBool(task.StartsWithSession)},
                                          {"horaires", times + "]"},
                                          {"jours", days + "]"},
                                          {"prochainLancement", JsonDate(task.NextStart)},
                                          {"enCours", JsonBool(task.Running)},
                                          {"dernierResultat", JsonString(task.LastResult)}}));
        }
        WriteJsonArray(out, objects);
        return;
    }
    if (format == Format::Tsv) {
        // The same names in the same order as the JSON keys above. Each row below has to give its
        // nine fields in this order, as nothing else ties a field to its column.
        std::vector<std::vector<std::string>> rows{{"nom", "commande", "active", "auDemarrage",
                                                    "horaires", "jours", "prochainLancement",
                                                    "enCours", "dernierResultat"}};
        for (const TaskSummary& task : tasks) {
            // Scripts get the day numbers joined by commas, "1,3", where the terminal table shows
            // "lun mer".
            std::string days;
            for (const int day : TaskDays(task)) {
                days += days.empty() ? "" : ",";
                days += std::to_string(day);
            }
            // Fields go in raw because WriteTsv escapes them; escaping here too would do it twice.
            rows.push_back({task.Name, task.CommandLine, task.Active ? "1" : "0",
                            task.StartsWithSession ? "1" : "0", JoinedTimes(task), days,
                            IsoDateTime(task.NextStart), task.Running ? "1" : "0",
                            task.LastResult});
        }
        WriteTsv(out, rows);
        return;
    }
    if (tasks.empty()) {
        out << "Aucune tâche\n";
        return;
    }
    std::vector<std::vector<std::string>> rows{
        {"Tâche", "Active", "Horaires", "Jours", "Prochain lancement", "Dernier résultat"}};
    for (const TaskSummary& task : tasks) {
        // Texts that come from the task pass through Cell, so that a name holding a line break or
        // a tab cannot spoil the table; the fixed words need no such care.
        rows.push_back({Cell(task.Name), task.Active ? "oui" : "non", Cell(JoinedTimes(task)),
                        DaysText(task),
                        task.NextStartText.empty() ? "aucun" : Cell(task.NextStartText),
                        Cell(task.LastResult)});
    }
    out << Columns(rows);
}

// The header for RunTsvFields, which has to return its fields in this order. RunJsonMembers uses
// the same names, so a new column has to be added in all three places.
const std::vector<std::string> RunKeys{"id",     "tache",    "commande", "horaire",
                                       "debut",  "fin",      "dureeMs",  "codeSortie",
                                       "signal", "resultat", "echec",    "messageEchec"};

// An absent end, duration, exit code or signal gives an empty field rather than none, so each line
// keeps the twelve columns of RunKeys.
std::vector<std::string> RunTsvFields(const RunRow& row) {
    return {std::to_string(row.Id),
            row.TaskName,
            row.CommandLine,
            row.TriggerText(),
            IsoDateTime(row.Started),
            row.Ended ? IsoDateTime(*row.Ended) : std::string(),
            OptionalText(row.DurationMs),
            OptionalText(Widened(row.ExitCode)),
            OptionalText(Widened(row.Signal)),
            row.ResultText(),
            row.Failed() ? "1" : "0",
            row.Failure};
}

// Returns the members and not a finished object, so that PrintOutput can add the output after
// them.
std::vector<std::pair<std::string, std::string>> RunJsonMembers(const RunRow& row) {
    return {{"id", std::to_string(row.Id)},
            {"tache", JsonString(row.TaskName)},
            {"commande", JsonString(row.CommandLine)},
            {"horaire", JsonString(row.TriggerText())},
            {"debut", JsonDate(row.Started)},
            {"fin", row.Ended ? JsonDate(*row.Ended) : "null"},
            {"dureeMs", JsonNumber(row.DurationMs)},
            {"codeSortie", JsonNumber(Widened(row.ExitCode))},
            {"signal", JsonNumber(Widened(row.Signal))},
            {"resultat", JsonString(row.ResultText())},
            {"echec", JsonBool(row.Failed())},
            {"messageEchec", JsonString(row.Failure)}};
}

// Prints the runs in the order received. As with the tasks, an empty list still gives scripts an
// array or a header, and the terminal a sentence.
void PrintHistory(std::ostream& out, const std::vector<RunRow>& runs, Format format) {
    if (format == Format::Json) {
        std::vector<std::string> objects;
        for (const RunRow& row : runs) {
            objects.push_back(JsonObject(RunJsonMembers(row)));
        }
        WriteJsonArray(out, objects);
        return;
    }
    if (format == Format::Tsv) {
        std::vector<std::vector<std::string>> rows{RunKeys};
        for (const RunRow& row : runs) {
            rows.push_back(RunTsvFields(row));
        }
        WriteTsv(out, rows);
        return;
    }
    if (runs.empty()) {
        out << "Aucune exécution\n";
        return;
    }
    std::vector<std::vector<std::string>> rows{
        {"N°", "Début", "Tâche", "Horaire", "Durée", "Résultat"}};
    for (const RunRow& row : runs) {
        rows.push_back({std::to_string(row.Id), DateTimeText(row.Started), Cell(row.TaskName),
                        row.TriggerText(), row.DurationText(), Cell(row.ResultText())});
    }
    out << Columns(rows);
}

// Shows a single run: JSON gives one object, not an array as -history does, and TSV a header and
// one line. Both add the output as a last member, "sortie", to what -history prints for a run.
void PrintOutput(std::ostream& out, const RunRow& row, const std::string& output, Format format) {
    if (format == Format::Json) {
        auto members = RunJsonMembers(row);
        members.emplace_back("sortie", JsonString(output));
        out << JsonObject(members) << '\n';
        return;
    }
    if (format == Format::Tsv) {
        std::vector<std::string> keys = RunKeys;
        keys.emplace_back("sortie");
        std::vector<std::string> fields = RunTsvFields(row);
        fields.push_back(output);
        WriteTsv(out, {keys, fields});
        return;
    }
    out << "Tâche : " << Cell(row.TaskName) << '\n'
        << "Commande : " << Cell(row.CommandLine) << '\n'
        << "Début : " << DateTimeText(row.Started) << '\n'
        << "Résultat : " << Cell(row.ResultText()) << "\n\n";
    // A view on the caller's output or, for a run that failed to start, on row.Failure. Both
    // outlive the loop below, so nothing is copied.
    std::string_view text = output;
    if (row.FailedStart()) {
        text = row.Failure;
    } else if (row.OutputFile.empty() && output.empty()) {
        // Said only when there is neither a file nor any text. A run that has an output file but
        // wrote nothing prints no line here.
        text = "(sortie non conservée)";
    }
    // Line by line, so that the output keeps its lines and no control character reaches the
    // terminal.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out << VisibleText(text.substr(0, end)) << '\n';
        // For "a\nb" the first turn removes two characters and the second finds no line break.
        // That case has to be handled apart: npos + 1 wraps to 0, nothing would be removed and the
        // loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// How long -stop waits for the instance to go.
constexpr std::chrono::milliseconds StopWait{10'000};

// Waits until nobody listens on the control socket any more: the stopped instance has taken it
// away, or its process has ended. False when it still listens after StopWait.
bool WaitUntilGone(const std::string& socketPath) {
    // The steady clock keeps the wait right when the system time is changed. The deadline is
    // tested only between attempts, so one begun just before it can make the wait a little longer.
    const auto deadline = std::chrono::steady_clock::now() + StopWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // NoListener alone counts as gone; with another outcome the wait goes on.
        if (ConnectLocal(socketPath, std::chrono::milliseconds(500)).Outcome ==
            LocalConnectResult::Status::NoListener) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs read on the running instance, or on the files when none runs.
template <typename Read> int ReadFromInstanceOrFiles(const CommandLineContext& context, Read read) {
    if (!context.SocketPath.empty()) {
        try {
            ControlClient instance(context.SocketPath);
            // The read stays inside the try, so a NoRunningInstance thrown during it also leads to
            // the files. Nothing is printed twice then: the reader Carry passes gets its data from
            // the handler before it prints. Other exceptions go on to the caller.
            return read(instance);
        } catch (const NoRunningInstance&) {
        }
    }
    // No function to open the files, or a null result from it, is reported as no running instance.
    // What the function itself throws goes through to RunCommandLine.
    if (!context.OpenFiles) {
        throw NoRunningInstance();
    }
    const std::unique_ptr<IControlHandler> files = context.OpenFiles();
    if (!files) {
        throw NoRunningInstance();
    }
    return read(*files);
}

// Carries out a request to the running instance that can be refused.
int Act(const CommandLineContext& context, const Options& options, ActionResult result,
        const std::string& done) {
    // The request has been made by the time this runs; only its result is handled here. The
    // refusal's message is passed through VisibleText, but "done" is written as it stands, so a
    // caller has to clean any typed text it puts there.
    if (!result.Done) {
        context.Err << VisibleText(result.Message.empty() ? "Demande refusée" : result.Message)
                    << '\n';
        return ExitRefused;
    }
    // With -tsv or -json a success writes nothing, and the exit code alone tells it.
    if (options.Output == Format::Text && !done.empty()) {
        context.Out << done << '\n';
    }
    return ExitDone;
}

// The order matters: help and version need no instance, and a wrong run number is refused before
// any connection, so it gives ExitRefused whether or not an instance runs.
int Carry(const Options& options, const CommandLineContext& context) {
    if (options.Kind == Verb::Help) {
        context.Out << HelpText;
        return ExitDone;
    }
    if (options.Kind == Verb::Version) {
        context.Out << "Zirorori " << ZR_VERSION << '\n';
        return ExitDone;
    }
    std::int64_t runId = 0;
    if (options.Kind == Verb::Output || options.Kind == Verb::StopRun) {
        const auto id = ReadNumber<std::int64_t>(options.Argument);
        // The sign needs its own test because the number is read as a signed type: "-output -5"
        // gets this far, as -output takes any next word. 0 passes and is left to the handler.
        if (!id || *id < 0) {
            context.Err << "Numéro d'exécution invalide : " << VisibleText(options.Argument)
                        << '\n';
            return ExitRefused;
        }
        runId = *id;
    }
    if (options.Kind == Verb::List || options.Kind == Verb::History ||
        options.Kind == Verb::Output) {
        // The same code serves the running instance and the files, since both are reached through
        // IControlHandler.
        return ReadFromInstanceOrFiles(context, [&](IControlHandler& handler) {
            if (options.Kind == Verb::List) {
                PrintTasks(context.Out, handler.Tasks(), options.Output);
            } else if (options.Kind == Verb::History) {
                // Limit has an effect here only; the other commands accept -limit and ignore it.
                // The default applies when it was not given.
                PrintHistory(context.Out, handler.History(options.Limit, options.Argument),
                             options.Output);
            } else {
                const std::optional<RunRow> row = handler.Run(runId);
                // An unknown number is an error on Err in all formats, so a script reading Out
                // gets no half-filled record.
                if (!row) {
                    context.Err << "Exécution inconnue : " << runId << '\n';
                    return ExitRefused;
                }
                PrintOutput(context.Out, *row, handler.Output(*row), options.Output);
            }
            return ExitDone;
        });
    }
    // The remaining commands ask the instance to do something, which the files cannot stand in
    // for.
    if (context.SocketPath.empty()) {
        throw NoRunningInstance();
    }
    ControlClient instance(context.SocketPath);
    switch (options.Kind) {
    case Verb::Run:
        // The name is made visible here because Act prints this text unchanged.
        return Act(context, options, instance.RunTask(options.Argument),
                   "Tâche lancée : " + VisibleText(options.Argument));
    case Verb::StopRun:
        return Act(context, options, instance.StopRun(runId),
                   "Arrêt demandé de l'exécution " + std::to_string(runId));
    case Verb::Reload:
        return Act(context, options, instance.Reload(), "Fichier des tâches relu");
    case Verb::Stop:
        // Refused while the window holds edits not saved.
        if (const ActionResult stopping = instance.Stop(); !stopping.Done) {
            return Act(context, options, stopping, {});
        }
        // Success is announced only once the socket has no listener, so that a script may rely on
        // the instance being gone when -stop returns 0.
        if (!WaitUntilGone(context.SocketPath)) {
            // 10000 ms prints as 10. The division drops fractions, so StopWait has to stay a whole
            // number of seconds for the message to be right.
            context.Err << "Zirorori ne s'est pas arrêté dans les " << StopWait.count() / 1000
                        << " s\n";
            return ExitRefused;
        }
        // A success made by hand, so that Act's rule of silence for -tsv and -json applies here
        // too.
        return Act(context, options, {true, {}}, "Zirorori arrêté");
    case Verb::Raise:
        instance.ShowWindow();
        return ExitDone;
    // Not reached with an Options from ReadOptions, which refuses None; the other commands were
    // answered above.
    default:
        return ExitRefused;
    }
}

// The first argument that is neither an option of the program's start nor one of Qt's (with its
// value); none when the program may start.
std::optional<std::string> UnknownStartArgument(const std::vector<std::string>& arguments) {
    // Flags are compared whole, options with a value only up to "=". An option with a value at the
    // very end moves the index past the list, which ends the loop without a complaint.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (IsIn(StartOptions, argument) || IsIn(ToolkitFlags, argument)) {
            continue;
        }
        const std::size_t equals = argument.find('=');
        // Without "=", find gives npos and substr returns the whole argument; "-style=fusion" is
        // looked up as "-style".
        if (IsIn(ToolkitOptionsWithValue, argument.substr(0, equals))) {
            // With "=" the value is in the same argument, so skipping one more would let an
            // unknown argument through unseen.
            i += equals == std::string::npos ? 1 : 0; // "-platform offscreen"
            continue;
        }
        return arguments[i];
    }
    return std::nullopt;
}

} // namespace

// An empty result tells the caller to start the program; a value is the exit code to end with. An
// empty argument list starts it, as both checks find nothing.
std::optional<int> RunCommandLine(const std::vector<std::string>& arguments,
                                  const CommandLineContext& context) {
    if (std::none_of(arguments.begin(), arguments.end(), IsCommandLineWord)) {
        // Nothing of the command line: the program starts, unless an argument means nothing to
        // it (a typing mistake must not start the scheduler and its start-up tasks).
        if (const std::optional<std::string> unknown = UnknownStartArgument(arguments)) {
            context.Err << UnknownOption(*unknown).what() << '\n';
            return ExitRefused;
        }
        return std::nullopt;
    }
    // UnknownOption is also a std::exception, so its handler has to come before the general one,
    // which would pass its two-line message through VisibleText.
    try {
        const Options options = ReadOptions(arguments);
        return Carry(options, context);
    } catch (const NoRunningInstance& e) {
        context.Err << e.what() << '\n';
        return ExitNoInstance;
    } catch (const UntrustedInstance& e) {
        // Not the user's instance: as if none ran, and the files are not read in its stead.
        context.Err << VisibleText(e.what()) << '\n';
        return ExitNoInstance;
    } catch (const UnknownOption& e) {
        context.Err << e.what() << '\n'; // two lines; the option is already made harmless
        return ExitRefused;
    } catch (const std::exception& e) {
        context.Err << VisibleText(e.what()) << '\n';
        return ExitRefused;
    }
}

// Reports failure through the result because it may not throw: any std::exception, from connecting
// or from the request, becomes false. main ignores the result and tells the user in either case.
bool ShowRunningInstance(const std::string& socketPath) noexcept {
    try {
        ControlClient(socketPath).ShowWindow();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace zr
