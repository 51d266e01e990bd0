// Names of the Plova requests and of the error codes their handlers return, for the
// debug trace of refused packets.
#pragma once

// The request's name for opcodes 1 to 126 that have one, else "unknown".
const char* plovaRequestName(unsigned opcode);
// "Success" to "BadImplementation" for 0 to 17, else "unknown".
const char* plovaErrorName(int code);
