// Which addresses are this computer's own: the loopback range and the
// addresses of the local network interfaces. Any thread.
#pragma once

#include <cstdint>

namespace platform {

// True for an IPv4 address (network byte order) in 127.0.0.0/8 or assigned
// to one of this computer's interfaces (as they are now).
bool IsLocalMachineAddress(uint32_t address);

}  // namespace platform
