#pragma once
// The common utilities in one include: time stamps and texts, thread naming and core binding, string
// helpers and file digests. Each lives in its own small header; include that one where only it is used.

#include "yqCommon/file_md5.h"
#include "yqCommon/string_utils.h"
#include "yqCommon/thread/thread_utils.h"
#include "yqCommon/time_utils.h"
