// What the kernel says of this process's threads: how often each has been
// switched out (each a wake-up, or a preemption), and whether any timer is
// armed.
#pragma once

#include <sys/types.h>

namespace support {

// Context switches (voluntary and not) of the thread of this process with
// that name, or of the calling thread; -1 when it is not found.
long thread_switches(const char* name);
long this_thread_switches();
// Context switches of process pid's main thread and of its threads of that
// name, and of no other (a sanitizer's own thread); -1 when it is gone.
long program_switches(pid_t pid, const char* thread_name);
// Timers of process pid (timerfds and POSIX timers) that are armed now.
int armed_timers(pid_t pid);
// Process pid's main thread and its threads of that name that wait in a
// system call with a time-out now (poll, ppoll, epoll_wait, select,
// futex, nanosleep, ...); -1 where the kernel's record of the call cannot
// be read as x86-64's.
int timed_waits(pid_t pid, const char* thread_name);

}  // namespace support
