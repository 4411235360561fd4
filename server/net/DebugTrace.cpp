/*
 * Callers still evaluate their arguments; the empty body then ignores them.
 */
#include "server/net/DebugTrace.h"

void DebugTrace(const char*, ...) {}
