// The globals every instance gets besides the script libraries.
#pragma once

#include "lib/script/jsc.h"

namespace script {

class Instance;

// Before the libraries run: "crypto" (getRandomValues, which crypto-js captures when it
// loads), "console", "require", "apilib", "logger" and "_state". Answers the table of
// built-in modules, protected until FinishGlobals takes it.
JSValueRef InstallHostObjects(Instance& vm);

// After the libraries ran: the short names ("_", "CryptoJS", "formulajs", "iconv"),
// "Buffer" as the class, the library modules for require, and "crc".
void FinishGlobals(Instance& vm, JSValueRef modules);

// Sets the global "crc" with checksum16, checksum32, checksum64 and checksumModbus.
void AttachCrc(Instance& vm);

}  // namespace script
