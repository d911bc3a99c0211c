#pragma once

#include <stdexcept>
#include <string>

namespace zr {

// Errors of streams and of component streaming; the message is the French text shown.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace msg {
inline constexpr const char* StreamRead = "Erreur de lecture du flux";
inline constexpr const char* StreamWrite = "Erreur d'écriture du flux";
inline constexpr const char* InvalidStreamFormat = "Format de flux incorrect";
// "%s" is the class name.
inline constexpr const char* ClassNotFound = "Classe %s non trouvée";
// "%s" is the property name.
inline constexpr const char* PropertyNotFound = "Propriété %s inexistante";
inline constexpr const char* InvalidPropertyValue = "Valeur de propriété %s incorrecte";
} // namespace msg

} // namespace zr
