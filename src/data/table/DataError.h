#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace zr {

// Errors of the table engine. The message is the French text the user sees.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A post refused because a required field has no value; names the field so the user
// interface can take the user to it.
class FieldRequiredError : public DataError {
public:
    FieldRequiredError(const std::string& message, std::string fieldName)
        : DataError(message), fieldName_(std::move(fieldName)) {}
    const std::string& FieldName() const { return fieldName_; }

private:
    std::string fieldName_;
};

// The engine's messages, "%s" replaced by the argument.
namespace msg {
inline constexpr const char* FieldRequired = "Le champ '%s' doit avoir une valeur";
inline constexpr const char* DataSetEmpty =
    "Impossible d'effectuer cette opération sur un ensemble de données vide";
inline constexpr const char* DataSetOpen =
    "Impossible d'effectuer cette opération sur un ensemble de données ouvert";
inline constexpr const char* DataSetClosed =
    "Impossible d'effectuer cette opération sur un ensemble de données fermé";
inline constexpr const char* NotEditing =
    "L'ensemble de données n'est pas en mode édition ou insertion";
inline constexpr const char* FieldNotFound = "Champ '%s' non trouvé";
inline constexpr const char* FieldReadOnly = "Le champ '%s' ne peut pas être modifié";
inline constexpr const char* NoFieldDefs = "Aucune définition de champ pour l'ensemble de données";
inline constexpr const char* ListIndexError = "Indice de liste hors limites (%s)";
inline constexpr const char* InvalidTime = "'%s' n'est pas une heure correcte";
inline constexpr const char* InvalidDate = "'%s' n'est pas une date correcte";
inline constexpr const char* InvalidInteger = "'%s' n'est pas une valeur entière correcte";
inline constexpr const char* InvalidFloat =
    "'%s' n'est pas une valeur en virgule flottante correcte";
inline constexpr const char* InvalidBoolean = "'%s' n'est pas une valeur booléenne correcte";
inline constexpr const char* NoDataProvider = "Fournisseur ou paquet de données manquant";
inline constexpr const char* InvalidDataPacket = "Paquet de données XML incorrect : %s";
inline constexpr const char* TextTooLong = "Texte trop long pour une valeur (%s octets)";
inline constexpr const char* FieldTextTooLong = "Texte trop long pour le champ '%s'";
inline constexpr const char* InvalidConversion = "Conversion de type de variant incorrecte";
} // namespace msg

// Replaces the first "%s" of pattern with argument.
std::string Format(const char* pattern, const std::string& argument);

} // namespace zr
