/*
 * Turns an errno value into a short French text for the user. Codes with their own wording return
 * at once; the others go through strerror_r, whose result ErrorText reduces to one pointer.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace zr {

namespace {

// strerror_r comes in two forms: the XSI one fills the buffer, the GNU one returns the text.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
// The return type of strerror_r picks the overload at compile time, and the other stays unused.
// This text may lie outside the buffer.
[[maybe_unused]] const char* ErrorText(const char* result, const char* /*buffer*/) {
    return result;
}

} // namespace

std::string SystemErrorText(long code) {
    switch (code) {
    case ENOENT:
        return "fichier introuvable";
    case EACCES:
        return "permission refusée";
    case EPERM:
        return "opération non permise";
    case ENOTDIR:
        return "un élément du chemin n'est pas un dossier";
    case EISDIR:
        return "c'est un dossier";
    case ENOEXEC:
        return "format d'exécutable inconnu";
    case ETXTBSY:
        return "fichier exécutable en cours d'écriture";
    case ELOOP:
        return "trop de liens symboliques";
    case ENAMETOOLONG:
        return "nom de fichier trop long";
    case E2BIG:
        return "ligne de commande trop longue";
    case ENOMEM:
        return "mémoire insuffisante";
    case EMFILE:
    case ENFILE:
        return "trop de fichiers ouverts";
    // Worded for a failed process start, where EAGAIN means a limit on processes.
    case EAGAIN:
        return "trop de processus";
    case ENOSPC:
        return "plus de place sur le disque";
    case EROFS:
        return "système de fichiers en lecture seule";
    default:
        break;
    }
    char buffer[256] = {};
    const char* text =
        ErrorText(::strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    // With no text, or an empty one, the number is shown: 9999 would give "erreur 9999".
    return text != nullptr && *text != '\0' ? std::string(text) : "erreur " + std::to_string(code);
}

} // namespace zr
