/*
 * Lists the host's IPv4 interfaces and turns their hardware addresses into one comma-joined
 * string. ListInterfaces asks the kernel for the configured interfaces with SIOCGIFCONF, then
 * queries each one for flags, hardware address and IPv4 address. JoinHardwareAddresses takes that
 * list, orders it by address text and joins the hardware addresses.
 */
#include "internet/core/interface_list.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace ozm {
namespace tevn {

namespace {
// 16 entries of 40 bytes.
constexpr size_t kMaxInterfaces = 16;
}  // namespace

std::vector<std::pair<std::string, std::string>> ListInterfaces() {
  std::vector<std::pair<std::string, std::string>> entries;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return entries;
  struct ifreq requests[kMaxInterfaces];
  std::memset(requests, 0, sizeof(requests));
  struct ifconf conf;
  std::memset(&conf, 0, sizeof(conf));
  conf.ifc_len = sizeof(requests);
  conf.ifc_req = requests;
  // On success the kernel rewrites ifc_len to the bytes it filled. A result shorter than one ifreq
  // means no interface, and the list stays empty.
  if (ioctl(fd, SIOCGIFCONF, &conf) == 0 && conf.ifc_len >= static_cast<int>(sizeof(ifreq))) {
    const size_t count =
        std::min(kMaxInterfaces, static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq));
    for (size_t i = 0; i < count; ++i) {
      // Each ioctl writes its answer into the request's shared union, so every query starts again
      // from a fresh copy of the kernel's entry.
      struct ifreq request = requests[i];
      if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) break;
      std::string hardware;
      std::string address;
      request = requests[i];
      if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
        const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        // Six two-digit hex bytes and five colons are 17 characters; the 18th byte holds the NUL.
        char text[18];
        std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
                      b[4], b[5]);
        hardware = text;
      }
      request = requests[i];
      if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
        struct sockaddr_in in;
        std::memcpy(&in, &request.ifr_addr, sizeof(in));
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text)) != nullptr) address = text;
      }
      entries.emplace_back(std::move(address), std::move(hardware));
    }
  }
  close(fd);
  return entries;
}

std::string JoinHardwareAddresses(const std::vector<std::pair<std::string, std::string>>& entries,
                                  bool skip_loopback) {
  std::map<std::string, std::string> by_address;
  for (const auto& entry : entries) by_address[entry.first] = entry.second;
  std::string out;
  bool first = true;
  for (const auto& entry : by_address) {
    if (skip_loopback && entry.second == "00:00:00:00:00:00") continue;
    // first only turns false once an entry is kept, so a skipped entry never leaves a stray comma.
    if (!first) out += ',';
    out += entry.second;
    first = false;
  }
  return out;
}

}  // namespace tevn
}  // namespace ozm
