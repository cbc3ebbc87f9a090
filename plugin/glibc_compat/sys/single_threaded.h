// Plug-in code's <sys/single_threaded.h>, found before glibc's (kpx_plugin_code).
// Where glibc has this header, libstdc++'s reference counts (shared_ptr, locale)
// read glibc's flag __libc_single_threaded, which needs GLIBC_2.32: an agent built
// against an older glibc could not load the plug-in for that one symbol. Here they
// ask the thread library instead, libstdc++'s own way where glibc has no flag,
// which is right whether or not the agent runs threads (with glibc 2.34 headers
// and later it always answers "threaded", so the counts are always atomic).
#ifndef KPX_GLIBC_COMPAT_SYS_SINGLE_THREADED_H
#define KPX_GLIBC_COMPAT_SYS_SINGLE_THREADED_H

#include <bits/gthr.h>

inline bool kpx_process_is_single_threaded() noexcept { return !__gthread_active_p(); }

// <ext/atomicity.h> reads ::__libc_single_threaded.
#define __libc_single_threaded kpx_process_is_single_threaded()

#endif
