// The three reasons a device gives when it refuses a single-variable query.
#pragma once

#include "header_constant.h"

// UTF-8, 15 bytes each; callers match them byte for byte.
KPX_HEADER_CONSTANT char kRefusalNotReady[] = "数据未就绪";   // data not ready
KPX_HEADER_CONSTANT char kRefusalTimedOut[] = "数据已超时";   // data older than 60 s
KPX_HEADER_CONSTANT char kRefusalUnsupported[] = "不支持变量"; // variable not supported

static_assert(sizeof(kRefusalNotReady) == 16 && sizeof(kRefusalTimedOut) == 16 &&
                  sizeof(kRefusalUnsupported) == 16,
              "refusal messages are 15 bytes of UTF-8");
