// The end of the program, as the workflow ends it.
#pragma once

// Writes out pending output, closes the files still held, and ends the
// process with the low 8 bits of `status` as its exit code.
[[noreturn]] void exit_program(int status);
