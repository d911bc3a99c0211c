#pragma once

namespace zr {

// Gives the program's standard output and error a place to go before anything is printed. On
// Windows the desktop program has no console of its own: it joins the console of the parent
// process when there is one (its Ctrl+C, Ctrl+Break and close then reach the program, as with
// any console tool), and each stream that the parent left without a target (no pipe, no file)
// is sent there, with UTF-8 output (the console's code page is given back when the program
// ends), so that "Duzizurad.exe -help" typed in a console prints there.
// Nothing to do on POSIX, where the streams are always the parent's.
void UseParentConsole();

} // namespace zr
