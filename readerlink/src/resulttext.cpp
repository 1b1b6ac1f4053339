// The English text of a result code, for callers' messages and logs.
#include "ReaderLink.h"

namespace {

// NetConnect's own codes share their values with reader status bytes.
constexpr uint16_t kStatusConnectFailed = 0x0001;
constexpr uint16_t kStatusConnectTimedOut = 0x0003;
constexpr uint16_t kLastStatus = 0x00FF;

}  // namespace

extern "C" {

RL_API const char *RL_CALL GetResultText(uint16_t result)
{
    switch (result) {
    case RL_OK: return "success";
    case RL_ERR_NO_CONNECTION: return "no connection: the handle is 0";
    case RL_ERR_NO_REPLY:
        return "no valid reply: no answer, a broken or short reply, a refusal on the serial line, or no tags";
    case RL_ERR_NOT_SENT: return "request not sent (TCP), or the port's settings could not be changed";
    case RL_ERR_ARGUMENT: return "argument refused before anything was sent, or nothing to close";
    case kStatusConnectFailed:
        return "reader status 0x01 (TCP); from NetConnect: the connection failed or was refused";
    case kStatusConnectTimedOut: return "reader status 0x03 (TCP); from NetConnect: no connection within 5 s";
    default: break;
    }
    if (result <= kLastStatus)
        return "the reader refused the command: its reply's status byte was not 0 (TCP)";
    return "unknown result code";
}

}  // extern "C"
