// Connection internals shared with the command files and the tests.
#pragma once

#include <cstdint>

// Baud selector table shared by SetBaudRate and SetPortBaud: 0..4 or the
// literal rates 9600..115200. Returns false for anything else.
bool LookupBaud(uint32_t selector, int *rate, uint8_t *code);

// Sets the local port to the selector's speed, 8N1, without telling the
// reader. 0; 0xFFFE settings unreadable; -2 settings not written; -1 (low 16
// bits 0xFFFF) selector outside the table.
int SetPortBaud(int32_t handle, uint32_t selector);
