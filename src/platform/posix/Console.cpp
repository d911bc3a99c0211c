#include "platform/Console.h"

namespace zr {

void UseParentConsole() {}

} // namespace zr
