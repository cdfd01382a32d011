// The host's network interfaces as the logon request and the usage reports
// describe them: IPv4 address and hardware address of each configured
// interface, from SIOCGIFCONF.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ozm {
namespace tevn {

// (IPv4 address text, hardware address text) per interface in the kernel's
// order, at most 16. A text that cannot be read is empty; the walk stops at
// the first interface whose flags cannot be read. Empty when the socket or
// the list cannot be had.
std::vector<std::pair<std::string, std::string>> ListInterfaces();

// The hardware addresses ordered by their address text (byte-wise; a
// repeated address keeps the later entry), joined by ",". With
// `skip_loopback`, "00:00:00:00:00:00" entries are left out.
std::string JoinHardwareAddresses(const std::vector<std::pair<std::string, std::string>>& entries,
                                  bool skip_loopback);

}  // namespace tevn
}  // namespace ozm
