// The two ways a library test reaches a reader, and how test names show them.
#pragma once

#include <ostream>

enum class Transport { Pty, Tcp };

inline const char *TransportName(Transport t)
{
    return t == Transport::Pty ? "Pty" : "Tcp";
}

inline void PrintTo(Transport t, std::ostream *os)
{
    *os << TransportName(t);
}
