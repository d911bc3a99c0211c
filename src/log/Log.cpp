#include "log/Log.h"

#include "log/Logger.h"
#include "platform/Clock.h"
#include "platform/LocalFormat.h"

namespace zr {

std::unique_ptr<TLogger> Logger;

const std::array<const char*, 7> LogLevelNames = {
    "Pas de log",     "Message toujours affiché", "Niveau utilisateur", "Niveau administrateur",
    "Niveau debug 1", "Niveau debug 2",           "Tout afficher",
};

void WriteLog(const std::string& text, bool withDate, std::uint8_t level) noexcept {
    TLogger* logger = Logger.get();
    if (logger == nullptr) {
        return;
    }
    try {
        if (level > logger->Level) {
            return;
        }
        // A logger that dates its lines itself gets the text alone, so no line has two dates.
        if (withDate && !logger->AddDate) {
            logger->AddLine(DateTimeText(Now()) + " : " + text, 1);
        } else {
            logger->AddLine(text, 1);
        }
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

} // namespace zr
