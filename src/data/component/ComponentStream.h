#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zr {

class TClassRegistry;
class TComponent;
class TStream;

// Component records. Each record stands on its own, so records can follow one another:
//   record   := "ZRC1" body
//   body     := string(class name) string(component name) property* end child* end
//   property := string(name, not empty) tag value
//   child    := body
//   end      := u32 0 (an empty string)
// string is a u32 byte count and the bytes; numbers are little-endian. Tags: 1 string,
// 2 boolean (one byte 0 or 1), 3 int32, 4 int64, 5 double (IEEE bits as u64), 6 binary
// (u32 byte count and the bytes of a binary stream property). Published properties come
// first in declaration order, then the binary stream properties.
//
// Reading raises StreamError: "Erreur de lecture du flux" when the bytes end early,
// "Classe <name> non trouvée" for a class that is not registered, "Format de flux
// incorrect" for bytes that are not a record (or nest deeper than 32 levels), and the
// errors of the property setters. A component that is not whole is freed.

// Writes one complete record for component (its children included).
void WriteComponent(TStream& stream, TComponent& component);
std::vector<std::uint8_t> WriteComponentToBytes(TComponent& component);

// Reads one record and creates the class it names, with no owner. Classes come from
// registry; with none, from the registry of the read in progress (when called from a stream
// property's reader), else from the global registry.
std::unique_ptr<TComponent> ReadComponent(TStream& stream,
                                          const TClassRegistry* registry = nullptr);

// Reads one record into an existing instance, whose class must be the one recorded.
void ReadComponentInto(TStream& stream, TComponent& instance,
                       const TClassRegistry* registry = nullptr);

// Reads records one after another until the bytes end. Any bytes are accepted: a bad record
// raises StreamError and frees what had been read.
std::vector<std::unique_ptr<TComponent>>
ReadComponentsFromBytes(const std::uint8_t* data, std::size_t size,
                        const TClassRegistry* registry = nullptr);

} // namespace zr
