#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Parses a number written in decimal or with a 0x prefix in hexadecimal.
// Throws std::invalid_argument naming `what` when the text is not a number or exceeds `max`.
uint64_t parseNumber(const std::string &text, uint64_t max, const std::string &what);
// Parses hexadecimal digits (spaces allowed between pairs) into bytes; an odd
// digit count or a non-digit throws std::invalid_argument.
std::vector<uint8_t> parseHexBytes(const std::string &text, const std::string &what);
std::string toHex(const uint8_t *bytes, size_t count);
// "no valid reply (0xFFFD)" and so on.
std::string describeResult(uint16_t code);

// A reader on the network as --tcp gives it: dotted IPv4 address and port 1..65535.
struct TcpEndpoint
{
    std::string host;
    uint16_t port;
};
// Parses "a.b.c.d:port"; throws std::invalid_argument naming --tcp and what is wrong.
TcpEndpoint parseTcpEndpoint(const std::string &text);
// Why NetConnect failed, by its result: "connection refused (0x0001)" and so on.
std::string describeConnectResult(uint16_t code);
// Why a serial port cannot be opened, by an errno: "not a serial port" for ENOTTY and so on.
std::string describeOpenError(int err);
