// JsonCpp's Json::Value for the framework and its plug-ins. Debian's headers declare
// no visibility; JsonCpp is the agent process's, so its declarations keep default
// visibility in a plug-in built with hidden visibility.
#pragma once

#pragma GCC visibility push(default)
#include <json/value.h>
#pragma GCC visibility pop
