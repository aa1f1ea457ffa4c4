// Prints what the kernel, or qemu-user in its place, tells a program about
// the processor it runs on: the platform name (AT_PLATFORM, "-" when there
// is none) and the hardware capability bits (AT_HWCAP, in hexadecimal). The
// emulated tests start it to learn which processor a program they start
// runs on.
#include <sys/auxv.h>

#include <cstdio>

int main() {
  const char* platform =
      reinterpret_cast<const char*>(::getauxval(AT_PLATFORM));
  std::printf("%s %lx\n", platform != nullptr ? platform : "-",
              ::getauxval(AT_HWCAP));
  return 0;
}
