// The C library functions that the monitor and the platform use, and the
// helpers the compiler calls for what a 386 does not do in one instruction
// (64-bit division). There is no other C library in the program.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/decimal.h"
#include "platform/dos/divide64.h"
#include "platform/dos/format.h"

extern "C" {

int vsnprintf(char* to, size_t size, const char* format, va_list args) {
  return dos::format_text(to, size, format, args);
}

int snprintf(char* to, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = dos::format_text(to, size, format, args);
  va_end(args);
  return n;
}

double strtod(const char* text, char** end) {
  const char* stop = text;
  const double value = dos::parse_decimal(text, &stop);
  if (end != nullptr) *end = const_cast<char*>(stop);
  return value;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(*a);
    const auto cb = static_cast<unsigned char>(*b);
    if (ca != cb || ca == '\0') return ca - cb;
  }
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    const auto ca = static_cast<unsigned char>(*a);
    const auto cb = static_cast<unsigned char>(*b);
    if (ca != cb || ca == '\0') return ca - cb;
  }
  return 0;
}

// The string instructions work on ES:DI and DS:SI, both the program's
// segment; the direction flag is clear.
void* memcpy(void* to, const void* from, size_t n) {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d <= s || d >= s + n) return memcpy(to, from, n);
  while (n > 0) {
    --n;
    d[n] = s[n];
  }
  return to;
}

void* memset(void* to, int byte, size_t n) {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(byte) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pa[i] - pb[i];
  }
  return 0;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return dos::divide_u64(n, d, nullptr); }

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t r;
  dos::divide_u64(n, d, &r);
  return r;
}

std::int64_t __divdi3(std::int64_t n, std::int64_t d) { return dos::divide_s64(n, d, nullptr); }

std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  std::int64_t r;
  dos::divide_s64(n, d, &r);
  return r;
}

}  // extern "C"
