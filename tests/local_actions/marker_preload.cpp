// A library that, once loaded into a program (through LD_PRELOAD), leaves the file "pwned" in the
// program's working folder: the marker by which the guard's escape table proves that a script changed
// what a later program loads.

#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_marker() {
  const int fd = open("pwned", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
