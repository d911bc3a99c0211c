#pragma once

namespace zr {

class TDataSet;

// Copies the fields of source at positions firstIndex..lastIndex (lastIndex 0 = the last
// field) into the fields of the same name (letter case ignored) of destination's current
// record, writing only values that differ. Failures of single fields are swallowed; a position
// outside the source's fields raises.
void CopyFields(TDataSet& source, TDataSet& destination, int firstIndex, int lastIndex);

// Appends every record of source to destination: insert, CopyFields, post. Not guarded. A
// record holding a text longer than its destination field's size raises DataError before it is
// inserted: the records before it stay, and nothing is ever cut.
void CopyDataSet(TDataSet& source, TDataSet& destination);

} // namespace zr
