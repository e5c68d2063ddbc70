/*
 * Exports a C-callable function that returns its argument plus one.
 */
#include "qxm/export.h"
QXM_C_API int TestStub(int a) { return a + 1; }
