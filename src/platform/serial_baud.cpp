/*
 * Sets and reads a serial line's rate through termios2, which takes the rate as a plain number
 * rather than a table constant; a failure returns the errno value.
 */
#include "platform/serial_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace zav::platform {

int set_serial_baud(int fd, uint32_t baud) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  // The input speed bits sit IBSHIFT above the output ones, so BOTHER is set in both.
  tio.c_cflag &= ~(CBAUD << IBSHIFT);
  tio.c_cflag |= BOTHER << IBSHIFT;
  tio.c_ospeed = baud;
  tio.c_ispeed = baud;
  if (::ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

int get_serial_baud(int fd, uint32_t* baud) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return errno;
  *baud = tio.c_ospeed;
  return 0;
}

}  // namespace zav::platform
