// Compiled by the tests with format warnings on: vxLog must have the compiler
// check its arguments against the format, as printf does.
#include "vxLog.h"

void logsAnIntAsAText(int count) { vxLog(vxLogLevel::info, "%s blocks remain", count); }
