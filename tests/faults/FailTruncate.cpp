// Preloaded (LD_PRELOAD) into a run of the built splitter: every ftruncate fails with EIO, the way
// a failing disk refuses to cut a part back after a write that came back short.
#include <sys/types.h>

#include <cerrno>

extern "C" {

int ftruncate(int, off_t) {
  errno = EIO;
  return -1;
}

int ftruncate64(int, off64_t) {
  errno = EIO;
  return -1;
}

}  // extern "C"
