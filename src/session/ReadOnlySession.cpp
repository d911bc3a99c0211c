#include "session/ReadOnlySession.h"

namespace zr {

ReadOnlySession::ReadOnlySession(const std::string& dataDirectory)
    : store_(dataDirectory, TTaskStore::Unopened{}),
      journal_(TRunJournal::OpenReadOnly(dataDirectory)) {
    Reload();
}

ActionResult ReadOnlySession::RunTask(const std::string& name) {
    return {false, "Aucune instance de Zirorori ne planifie les tâches : la tâche « " + name +
                       " » n'est pas lancée."};
}

ActionResult ReadOnlySession::Reload() {
    store_.Open();
    // The next starts come from an active task list built from the table; nothing is started.
    store_.RebuildTasks(false);
    return {true, {}};
}

} // namespace zr
