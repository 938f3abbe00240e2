// What the emulated PC gives a driver: port I/O, the interrupt vector table,
// the CPU interrupt flag and the BIOS serial service. These are the only ways
// the serial driver reaches its hardware.
#pragma once

#include <cstdint>

// One byte in from, or out to, an I/O port. Unknown ports read 0xFF and
// ignore writes.
std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);

// A routine run as a hardware interrupt handler.
using interrupt_handler = void (*)();

// The operating system's get-vector and set-vector services.
interrupt_handler getvect(int vector);
void setvect(int vector, interrupt_handler handler);

// The CPU interrupt flag: enable() is STI, disable() is CLI.
void enable();
void disable();

// BIOS interrupt 14h: cmd 0 initialises the port (0 = COM1) with the
// parameter byte; returns the line and modem status in the high and low byte.
int bioscom(int cmd, std::uint8_t abyte, int port);
