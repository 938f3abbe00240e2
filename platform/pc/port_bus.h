// The I/O port bus: one byte in, one byte out, dispatched to the device that
// decodes the port. Nothing answers an unknown port: it reads 0xFF (the
// floating data bus) and a write to it is lost.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// A device on the bus sees offsets from the base it is mapped at.
class port_device {
 public:
  virtual ~port_device() = default;
  virtual std::uint8_t read(std::uint16_t offset) = 0;
  virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
};

class port_bus {
 public:
  static constexpr std::uint8_t floating = 0xFF;

  // Maps ports base .. base+count-1 to the device; the device outlives the bus.
  void map(std::uint16_t base, std::uint16_t count, port_device& device);

  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);

 private:
  struct mapping {
    std::uint16_t base;
    std::uint16_t count;
    port_device* device;
  };
  const mapping* find(std::uint16_t port) const;

  std::vector<mapping> mappings_;
};

}  // namespace pc
