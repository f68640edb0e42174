/*
 * Provides the one definition of the lock word, initially free.
 */
#include "yqRobot/tools/FatalLock.h"

std::atomic<int32_t> kFatalLock{0};
