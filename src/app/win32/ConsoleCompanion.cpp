// Duzizurad.com: the console companion of Duzizurad.exe. Typed "Duzizurad" in a console, cmd
// runs the .com before the .exe: it runs Duzizurad.exe with the same arguments and waits for
// it, so that its messages, "-list" and the exit code come back to the console as from any
// console tool.
#include "platform/ConsoleRelay.h"

int main() {
    return zr::RunBesideInConsole("Duzizurad.exe");
}
