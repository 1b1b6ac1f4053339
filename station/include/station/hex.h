#pragma once

#include <QString>

// Two upper-case hex digits per byte of bytes[start .. start+count-1]; count <= 0 gives "".
QString bytesToHex(const unsigned char *bytes, int start, int count);
// Writes exactly `count` bytes: byte i from the text's characters 2i and 2i+1 read as
// base 16 (either case); anything that is not a number, or past the end, gives 0.
void hexToBytes(const QString &text, unsigned char *out, int count);
