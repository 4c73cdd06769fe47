// The lead-byte test of the ANSI code page.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include "platform/platform.h"

namespace platform {

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace platform
