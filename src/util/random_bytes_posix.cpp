/*
 * Fills the buffer from getrandom, calling again until every byte is written, since one call may
 * return fewer bytes than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "util/fs.h"
#include "util/random_bytes.h"

namespace velto::util {

Status RandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("getrandom: " + ErrnoText(errno));
    }
    got += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace velto::util
