// A process that only keeps a console: the pseudo console's test harness
// attaches to the console through it, and ends it once it holds handles of
// its own.
#include <windows.h>

int main() {
  ::Sleep(INFINITE);
  return 0;
}
