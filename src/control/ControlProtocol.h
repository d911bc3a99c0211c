#pragma once

#include "control/ControlHandler.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// The line protocol of the control socket. One request per connection:
//
//   ZIRORORI/1 <verb>[ <argument>]...\n
//
// then the reply: a status line, data lines, an end line:
//
//   ZIRORORI/1 OK[ <message>]\n          or  ZIRORORI/1 REFUSED <message>\n
//   <kind>\t<field>\t<field>...\n             or  ZIRORORI/1 ERROR <message>\n
//   END\n
//
// Arguments, messages and fields are escaped (EscapeField), so any text passes: spaces, tabs,
// line breaks, UTF-8. REFUSED is a request the instance understood and turned down (unknown
// task, task already running); ERROR a request it could not take (bad line, wrong version,
// unknown verb, failure inside).
namespace control {

constexpr std::string_view Version = "ZIRORORI/1";
// The longest request line, its line feed excluded.
constexpr std::size_t MaxRequestBytes = 4096;
constexpr std::string_view EndLine = "END";

// The verbs, and the IControlHandler call each one makes.
constexpr std::string_view VerbList = "list";        // Tasks()
constexpr std::string_view VerbHistory = "history";  // History(<limit>[, <task>])
constexpr std::string_view VerbRow = "row";          // Run(<id>)
constexpr std::string_view VerbOutput = "output";    // Output(Run(<id>))
constexpr std::string_view VerbNames = "names";      // HistoryTaskNames()
constexpr std::string_view VerbRunning = "running";  // RunningRuns()
constexpr std::string_view VerbRun = "run";          // RunTask(<task>)
constexpr std::string_view VerbStopRun = "stop-run"; // StopRun(<id>)
constexpr std::string_view VerbReload = "reload";    // Reload()
// StartsWithSession() without an argument, SetStartWithSession(<0|1>) with one.
constexpr std::string_view VerbStartup = "startup";
constexpr std::string_view VerbShow = "show"; // ShowWindow()
constexpr std::string_view VerbStop = "stop"; // Stop()

// The kinds of data lines.
constexpr std::string_view KindTask = "task";
constexpr std::string_view KindRun = "run";
constexpr std::string_view KindOutput = "output";
constexpr std::string_view KindName = "name";
constexpr std::string_view KindRunning = "running";
constexpr std::string_view KindStartup = "startup";

} // namespace control

// Raised when a line of the protocol cannot be read; the message is French.
class ControlProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every byte below 0x21 (controls, space), '%' and DEL become "%HH" (upper-case hexadecimal);
// every other byte, UTF-8 included, stays. The empty text stays empty.
std::string EscapeField(std::string_view text);
// The reverse; raises ControlProtocolError on a '%' not followed by two hexadecimal digits.
std::string UnescapeField(std::string_view text);

struct ControlRequest {
    std::string Verb;
    std::vector<std::string> Arguments;

    bool operator==(const ControlRequest&) const = default;
};

// The request line, line feed included.
std::string EncodeRequest(const ControlRequest& request);
// Reads a request line (its line feed taken off; a CR before it is allowed). Raises
// ControlProtocolError for another version, a bad line or an unknown verb, or for a verb given
// the wrong number of arguments.
ControlRequest ParseRequest(std::string_view line);

enum class ReplyStatus { Ok, Refused, Error };

struct ControlReply {
    ReplyStatus Status = ReplyStatus::Ok;
    std::string Message;
    // Data lines: each a kind and its fields.
    std::vector<std::vector<std::string>> Records;

    bool operator==(const ControlReply&) const = default;
};

// The whole reply, end line included.
std::string EncodeReply(const ControlReply& reply);
// Reads the status line into reply (Status, Message); raises ControlProtocolError.
void ParseStatusLine(std::string_view line, ControlReply& reply);
// One data line: its kind and fields; raises ControlProtocolError.
std::vector<std::string> ParseRecordLine(std::string_view line);

// The data lines of each type the handler gives; the From functions raise ControlProtocolError
// for a record of another kind or with bad fields.
std::vector<std::string> TaskRecord(const TaskSummary& task);
TaskSummary TaskFromRecord(const std::vector<std::string>& record);
std::vector<std::string> RunRecord(const RunRow& row);
RunRow RunFromRecord(const std::vector<std::string>& record);

} // namespace zr
