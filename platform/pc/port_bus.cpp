/*
 * Routes each byte access to the device mapped at that port, found by linear search.
 */
#include "platform/pc/port_bus.h"

namespace pc {

void port_bus::map(std::uint16_t base, std::uint16_t count, port_device& device) {
  mappings_.push_back({base, count, &device});
}

const port_bus::mapping* port_bus::find(std::uint16_t port) const {
  for (const mapping& m : mappings_) {
    // Where ranges overlap, the one mapped first wins. Base 0x20 with count 2 takes 0x20 and 0x21,
    // not 0x22.
    if (port >= m.base && port - m.base < m.count) return &m;
  }
  return nullptr;
}

std::uint8_t port_bus::in(std::uint16_t port) {
  const mapping* m = find(port);
  return m ? m->device->read(static_cast<std::uint16_t>(port - m->base)) : floating;
}

void port_bus::out(std::uint16_t port, std::uint8_t value) {
  if (const mapping* m = find(port))
    m->device->write(static_cast<std::uint16_t>(port - m->base), value);
}

}  // namespace pc
