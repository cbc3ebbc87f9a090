// The agent's framework is shared with its plug-ins: its classes and functions keep
// default visibility in a plug-in built with hidden visibility, so that their
// references bind to the agent process at load time.
#pragma once

#if defined(__GNUC__)
#define KPX_HOST_API __attribute__((visibility("default")))
#else
#define KPX_HOST_API
#endif
