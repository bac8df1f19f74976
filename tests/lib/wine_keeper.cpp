// Keeps one ordinary process alive in the test Wine prefix for the whole run.
//
// Wine stops its system processes (the service manager, the services and the desktop) shortly
// after the last ordinary process ends, and the next program to start brings them back up. That
// program then pays for their start (seconds, which a management query cannot afford), and they
// inherit its standard streams, so a test that waits for the end of the program's output waits
// for them too. A real Windows machine keeps its services running; this process does the same
// for the prefix until the Wine server is stopped.
#include <windows.h>

int main() {
  GetDesktopWindow();  // joins the desktop, so it stays up between tests as well
  Sleep(INFINITE);
}
