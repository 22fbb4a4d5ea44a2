#pragma once
// Any baud rate, not only the classic table: Linux's termios2 interface. Kept
// apart because its kernel header clashes with <termios.h>.

#include <cstdint>

namespace zav::platform {

// 0 on success, else an errno value.
int set_serial_baud(int fd, uint32_t baud);
// 0 on success with the output rate in *baud, else an errno value.
int get_serial_baud(int fd, uint32_t* baud);

}  // namespace zav::platform
