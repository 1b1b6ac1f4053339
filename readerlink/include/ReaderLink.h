/*
 * ReaderLink: drives a UHF RFID reader/writer through its binary request/reply
 * protocol over a serial port or a TCP connection.
 *
 * Frames. Request: 0x0A, address, length (bytes after it), command, data...,
 * checksum (two's complement of the 8-bit sum of all bytes before it).
 * Reply: 0x0B, address, length, status (0 = carried out), results...
 *
 * Conventions of every export:
 *  - The connection handle comes first (CommOpen, CommClose, NetConnect and
 *    NetDisconnect take a pointer to the caller's handle variable); the reader
 *    address byte comes last. A handle of 0 or -1 means "no connection".
 *  - Results go to the caller's out-parameters, which are written only when the
 *    exchange succeeded (exceptions are noted per export).
 *  - Replies are checked against what an export takes: a reply whose length byte
 *    does not count every result byte the export reads (for the tag buffer and
 *    the inventories: every record the reply or the inventory counts) is a short
 *    reply. It gives RL_ERR_NO_REPLY and writes no out-parameter, on both
 *    transports; only a non-zero TCP status an export passes on is returned
 *    instead (a refusal need bring no results). Missing bytes are never taken
 *    as zeros.
 *  - The result is one of the codes below. On the serial transport a reply with
 *    a non-zero status is RL_ERR_NO_REPLY; over TCP the status is not judged by
 *    the exchange and most exports return it (noted per export).
 *  - Over TCP a reply may arrive in pieces: the exchange keeps receiving until
 *    the length byte's count is in, within its 20 polls (about 0.2 to 0.44 s),
 *    and returns RL_ERR_NO_REPLY when the polls run out first. Bytes beyond a
 *    reply, and bytes that arrive between exchanges (a reply too late for its
 *    polls), are discarded, never taken as a later reply.
 *  - Multi-byte numbers (data words, passwords) are sent most significant byte
 *    first; byte arrays are sent in the order given.
 *  - Each handle keeps its own transport. TCP references are negative (never
 *    -1) and serial handles are not, so ports and TCP connections can be used
 *    side by side, and a failed open changes no connection. (A transport
 *    chosen process-wide by the latest open is what this replaces; a caller
 *    that uses one connection at a time sees no difference.) An exchange on
 *    handle -1 fails on the transport of the latest successful open: serial
 *    RL_ERR_NO_REPLY, TCP RL_ERR_NOT_SENT.
 *
 * The address byte (`addr`, last of every exchange's arguments) goes out as
 * byte 1 of the request, as given. The library gives it no meaning: no value
 * is special to it, and the address byte of a reply is not checked, so a
 * reply is taken from whichever reader answers. The station sends 255 in
 * every call, and so do the example, the command-line tool (its default) and
 * the tests; the simulator answers a request whatever its address and puts
 * that address back in its reply. Nothing here makes 255 a broadcast: what a
 * reader does with an address other than its own is the reader's. Since
 * replies are not told apart by address, keep one reader per serial port or
 * TCP connection.
 *
 * Threads. An export keeps its request and reply in its own call; what the
 * library shares across a process is the TCP connection table (under a lock),
 * the transport of the latest successful open (only for handle -1) and the
 * serial time-outs, none of which a call changes for another connection.
 *  - Calls on different handles may run at the same time on different
 *    threads, serial ports and TCP connections alike.
 *  - One handle is not safe from two threads at once: nothing in the library
 *    serialises calls on a handle. Two exchanges at a time put their requests
 *    on one line, and each exchange throws away input it does not take, so one
 *    call may take or discard the other's reply. Hold a lock of your own
 *    around every call on a handle (the station keeps one mutex per reader).
 *  - CommOpen and NetConnect may run at the same time on several threads (a
 *    port held by another open is refused, even within the process).
 *  - CommClose or NetDisconnect must not run while another call on the same
 *    handle is in progress: the descriptor is closed under that call, and the
 *    next file or socket the process opens may get its number. Afterwards use
 *    the variable the close set to -1: a stale TCP reference is recognised
 *    (RL_ERR_NOT_SENT), a stale serial handle is just a descriptor number.
 *  - GetResultText may be called from any thread at any time.
 */
#ifndef READERLINK_H
#define READERLINK_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define RL_CALL __stdcall
#else
#define RL_CALL
#endif

/* Windows: callers import the functions from ReaderLink.dll. While the DLL is
 * built, ReaderLink.def alone names the exports: dllexport would add each
 * function a second time under its compiler-decorated name. */
#if defined(_WIN32)
#if defined(READERLINK_BUILDING_DLL)
#define RL_API
#else
#define RL_API __declspec(dllimport)
#endif
#else
#define RL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. 0x0001 to 0x00FF: a reply's non-zero status byte (TCP only);
 * NetConnect also returns 1 (wait failed) and 3 (no connection within 5 s). */
#define RL_OK 0x0000u
#define RL_ERR_NO_CONNECTION 0xFFFCu /* the handle is 0 */
#define RL_ERR_NO_REPLY 0xFFFDu      /* no valid or a short reply; no tags; any GetTagData failure */
#define RL_ERR_NOT_SENT 0xFFFEu      /* request not sent (TCP); port settings failed */
#define RL_ERR_ARGUMENT 0xFFFFu      /* argument refused before sending; nothing to close */

/* The English text of a result code: a static, NUL-terminated string, never
 * NULL, never to be freed. Each code above has a text of its own, so do 1 and
 * 3 (which also mention NetConnect's meaning); every other reader status
 * (0x02, 0x04..0xFF) shares one text, and any other value gives
 * "unknown result code". No exchange, no handle: any thread, any time. */
RL_API const char *RL_CALL GetResultText(uint16_t result);

/* Limits of one call. Counts above them are refused with RL_ERR_ARGUMENT
 * before anything is sent. */
#define RL_FAST_WRITE_MAX_WORDS 6    /* Gen2FastWrite: the request's data field holds 12 bytes */
#define RL_BLOCK_WRITE_MAX_WORDS 12  /* Gen2BlockWrite: the request buffer holds 32 bytes */
#define RL_READ_MAX_WORDS 126        /* Gen2Read, Gen2ReadSelectEPC: status + leading byte + 2 x 126 = 254 reply bytes */

/* One record of the reader's tag buffer, 34 bytes: a 0x40 reply brings a count
 * byte and that many records, each copied byte for byte as the reader sent it.
 * The library looks at the type only (the inventories hand out records of their
 * own type); the other bytes are the reader's, as the station reads them and
 * the simulator makes them:
 *   Gen2 (type 4): second = number of EPC bytes (12 for a 96-bit EPC), data =
 *                  the EPC from data[0] on, most significant byte first, zeros
 *                  after it (the station takes data[0 .. second-1], at most 32);
 *   ISO (type 1):  second = 8, data[0..7] = the tag's ID (0x60) or the 8
 *                  memory bytes from the start address (0x61). */
typedef struct TagRecord {
    uint8_t type;     /* 1: ISO 18000-6B tag, 4: Gen2 tag */
    uint8_t second;   /* Gen2: EPC byte count; ISO: 8 */
    uint8_t data[32];
} TagRecord;

/* ---- Connections ---------------------------------------------------------- */

/* Opens a serial port at 9600 8N1 (raw). The handle is always written (-1 when the port cannot be opened or is held by
 * another open). A name beginning with '/' is opened as it is, COMn means
 * /dev/ttyS(n-1), anything else is passed to open(). Returns 0 or
 * RL_ERR_NOT_SENT; a port opened but not configurable keeps its handle and is
 * closed with CommClose. */
RL_API uint16_t RL_CALL CommOpen(int32_t *handle, const char *port);
/* Sets the port back to 9600, closes it and writes -1. RL_ERR_ARGUMENT for handle 0
 * or a TCP reference (the variable is left as it is). */
RL_API uint16_t RL_CALL CommClose(int32_t *handle);
/* 0x20. Selector 0..4 or 9600/19200/38400/57600 (115200 does not fit in 16 bits:
 * use 4). Reader and port change speed together, the port after the reply.
 * Returns the reply status, RL_ERR_ARGUMENT (nothing sent), an exchange failure
 * (port speed unchanged), or RL_ERR_NOT_SENT when the port could not follow
 * (always so over TCP, which has no line settings). */
RL_API uint16_t RL_CALL SetBaudRate(int32_t h, uint16_t selector, uint8_t addr);
/* Connects to a reader over TCP (low 16 bits of port). The address is dotted IPv4 text, four numbers
 * 0..255 without leading zeros and nothing else ("192.168.1.190"); no host names. 0; RL_ERR_ARGUMENT an
 * address that does not parse (nothing sent) or socket set-up failed; 3 no connection within 5 s; 1 the
 * wait failed. On failure the handle is -1. */
RL_API uint16_t RL_CALL NetConnect(int32_t *handle, const char *address, uint32_t port);
/* Closes a TCP connection and writes -1. RL_ERR_ARGUMENT for handle 0, -1 or a serial
 * handle (the variable is left as it is). */
RL_API uint16_t RL_CALL NetDisconnect(int32_t *handle);

/* ---- Reader settings (reply status returned only where noted) ------------- */

/* 0x21. Returns 0 on success; the local port is set back to 9600 afterwards. */
RL_API uint16_t RL_CALL ResetReader(int32_t h, uint8_t addr);
/* 0x22. Reply bytes 4 and 5 into first and second. Returns the status. */
RL_API uint16_t RL_CALL GetFirmwareVersion(int32_t h, uint8_t *first, uint8_t *second, uint8_t addr);
/* 0x25. Returns the exchange result (a TCP status is not passed on). */
RL_API uint16_t RL_CALL SetRf(int32_t h, uint8_t power, uint8_t band, uint8_t addr);
/* 0x26. Reply bytes 4 and 5 into power and band. Returns 0 on success. */
RL_API uint16_t RL_CALL GetRf(int32_t h, uint8_t *power, uint8_t *band, uint8_t addr);
/* 0x27. Returns the exchange result. */
RL_API uint16_t RL_CALL SetAnt(int32_t h, uint8_t antenna, uint8_t addr);
/* 0x28. Reply byte 4 into antenna. Returns 0 on success. */
RL_API uint16_t RL_CALL GetAnt(int32_t h, uint8_t *antenna, uint8_t addr);
/* 0x2D. Returns the exchange result. */
RL_API uint16_t RL_CALL SetOutput(int32_t h, uint8_t output, uint8_t addr);

/* ---- Tag buffer ------------------------------------------------------------ */

/* 0x40 (data byte 8), repeated until `wanted` records or an empty reply arrived.
 * A null `records` is refused with RL_ERR_ARGUMENT and nothing is sent.
 * The array must hold `wanted` records plus up to 6 more from the last reply
 * (with 10 wanted and replies of 7 and 7 it receives 14). No more than wanted + 6
 * records are written: with `wanted` below 1 one fetch is made and nothing written.
 * A reply without its count byte, or lacking a byte of a record it counts, is a
 * short reply: none of its records is written. Returns 0, or RL_ERR_NO_REPLY for
 * every failure (records of earlier fetches stay; over TCP a non-zero status is a
 * failure too). */
RL_API uint16_t RL_CALL GetTagData(int32_t h, int32_t wanted, TagRecord *records, uint8_t addr);
/* 0x43. Reply byte 4 into count. Returns the status; a reply without byte 4 with
 * status 0: RL_ERR_NO_REPLY, count untouched. */
RL_API uint16_t RL_CALL QueryIDCount(int32_t h, uint8_t *count, uint8_t addr);
/* 0x44. Returns the status. */
RL_API uint16_t RL_CALL ClearIDBuffer(int32_t h, uint8_t addr);

/* ---- ISO 18000-6B tags ----------------------------------------------------- */

/* 0x60, then the buffer fetch. Fills one slot per type-1 record (first 14 bytes
 * of each slot; the other 20 are left as they were) and writes the count. No tags:
 * returns 0, count left as it was. The caller's array must hold as many slots as
 * the reader reports (at most 255); no more slots than that are ever filled. The
 * records go through a local array of 100: at most 94 are asked for (the last
 * reply may bring 6 more), so a report above 94 yields at most 100 slots (98 when
 * every reply carries 7 records) and the rest stays in the reader's buffer. A
 * failed fetch, or a buffer that runs dry before the records asked for are in
 * (fewer records than reported): RL_ERR_NO_REPLY, count and slots untouched. A
 * null count or slots: RL_ERR_ARGUMENT, nothing sent. */
RL_API uint16_t RL_CALL IsoMultiTagIdentify(int32_t h, int32_t *count, TagRecord *slots, uint8_t addr);
/* 0x61 with the start address, as IsoMultiTagIdentify; no tags: RL_ERR_NO_REPLY,
 * count left as it was. */
RL_API uint16_t RL_CALL IsoMultiTagRead(int32_t h, uint8_t start, int32_t *count, TagRecord *slots, uint8_t addr);
/* 0x62. Returns the status. */
RL_API uint16_t RL_CALL IsoWriteTag(int32_t h, uint8_t address, uint8_t value, uint8_t addr);
/* 0x63. Reply byte 4 into first, reply bytes 5..12 into data (8 bytes), both or
 * neither. Returns the status. */
RL_API uint16_t RL_CALL IsoReadWithID(int32_t h, const uint8_t *id, uint8_t start, uint8_t *first, uint8_t *data,
                                      uint8_t addr);
/* 0x64. Returns the status. */
RL_API uint16_t RL_CALL IsoWriteWithID(int32_t h, const uint8_t *id, uint8_t address, uint8_t value, uint8_t addr);
/* 0x65. Returns the status. */
RL_API uint16_t RL_CALL IsoLockTag(int32_t h, uint8_t address, uint8_t addr);
/* 0x66. Reply byte 4 into state (also with a non-zero TCP status). Returns the status. */
RL_API uint16_t RL_CALL IsoQueryLock(int32_t h, uint8_t address, uint8_t *state, uint8_t addr);
/* 0x67 with the start address and the 4 bytes at data. The start address must be a
 * multiple of 4 and at least 8, else RL_ERR_ARGUMENT and nothing is sent. Returns the status. */
RL_API uint16_t RL_CALL IsoBlockWrite(int32_t h, uint8_t start, const uint8_t *data, uint8_t addr);
/* 0x68. Reply bytes 4..12 into out (9 bytes) only when the status is 0. Returns the status. */
RL_API uint16_t RL_CALL IsoSigleTagRead(int32_t h, uint8_t start, uint8_t *out, uint8_t addr);

/* ---- EPC Gen2 tags (bank: 0 reserved, 1 EPC, 2 TID, 3 user) ---------------- */

/* 0x80 with the parameter, then the buffer fetch. The parameter is the
 * request's one data byte, sent as given; the library gives it no meaning. The
 * station sends 0, and the simulator inventories every tag in its field
 * whatever the value; what other values ask of a reader is the reader's.
 * A 0x80 reply brings the number of tags found (reply byte 4); the records
 * are then fetched from the tag buffer (TagRecord above). Copies each type-4 record whole,
 * among the first records up to the number the reader reported, and writes the count.
 * No tags: RL_ERR_NO_REPLY, count untouched; a failed fetch, or fewer records
 * than reported: RL_ERR_NO_REPLY, count and slots untouched. The
 * caller's array must hold as many slots as the reader reports (at most 255); no
 * more are ever filled. The records go through a local array of 300, which always
 * has room for 255 and the 6 a last reply may add. Returns the 0x80 reply's status.
 * A null count or slots: RL_ERR_ARGUMENT, nothing sent. */
RL_API uint16_t RL_CALL Gen2MultiTagIdentify(int32_t h, int32_t *count, TagRecord *slots, uint8_t parameter,
                                             uint8_t addr);
/* 0x81. Returns the status. */
RL_API uint16_t RL_CALL Gen2WriteEPC(int32_t h, uint8_t index, uint16_t word, uint8_t addr);
/* 0x82. area 0..3, type 0 unlock, 1 permanent unlock, 2 lock, 3 permanent lock. */
RL_API uint16_t RL_CALL Gen2LockTag(int32_t h, uint8_t area, uint8_t type, uint8_t addr);
/* 0x83. Returns the status. */
RL_API uint16_t RL_CALL Gen2KillTag(int32_t h, uint32_t killPassword, uint8_t addr);
/* 0x84. Returns the status. */
RL_API uint16_t RL_CALL Gen2InitEPC(int32_t h, uint8_t parameter, uint8_t addr);
/* 0x85. out receives 2 x count + 1 bytes (reply bytes 4 on): one leading byte that
 * is not tag data, then the words; it must hold that many. A reply with status
 * 0 and fewer bytes: RL_ERR_NO_REPLY, out untouched. count above
 * RL_READ_MAX_WORDS: RL_ERR_ARGUMENT, nothing sent. Returns the status (over TCP
 * out is written also with a non-zero status). */
RL_API uint16_t RL_CALL Gen2Read(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, uint8_t *out,
                                 uint8_t addr);
/* 0x86 with one word. Returns the status. */
RL_API uint16_t RL_CALL Gen2Write(int32_t h, uint8_t bank, uint8_t pointer, uint16_t word, uint8_t addr);
/* 0x86, always 20 bytes: the first 2 x count bytes of data (only those are read),
 * zeros up to 12; the count byte goes out as given. count above
 * RL_FAST_WRITE_MAX_WORDS: RL_ERR_ARGUMENT, nothing sent. Returns the status. */
RL_API uint16_t RL_CALL Gen2FastWrite(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, const uint8_t *data,
                                      uint8_t addr);
/* 0x87 with exactly 2 x count data bytes. count above RL_BLOCK_WRITE_MAX_WORDS:
 * RL_ERR_ARGUMENT, nothing sent. Returns the status. */
RL_API uint16_t RL_CALL Gen2BlockWrite(int32_t h, uint8_t bank, uint8_t pointer, uint8_t count, const uint8_t *data,
                                       uint8_t addr);
/* 0x8C with the parameter, the 12-byte EPC, bank, pointer and count. As Gen2Read
 * (same limit, same 2 x count + 1 bytes into out), on the tag with that EPC. */
RL_API uint16_t RL_CALL Gen2ReadSelectEPC(int32_t h, const uint8_t *epc, uint8_t parameter, uint8_t bank,
                                          uint8_t pointer, uint8_t count, uint8_t *out, uint8_t addr);
/* 0x8D with one word, on the tag with the given 12-byte EPC. Returns the status. */
RL_API uint16_t RL_CALL Gen2WriteSelectEPC(int32_t h, const uint8_t *epc, uint8_t parameter, uint8_t bank,
                                           uint8_t pointer, uint16_t word, uint8_t addr);
/* 0x8D with the access password and the EAS byte. Returns the status. */
RL_API uint16_t RL_CALL NXP_Change_EAS(int32_t h, uint32_t accessPassword, uint8_t eas, uint8_t addr);
/* 0x8E. Reply bytes 4..12 (9 bytes) into out. Returns the status. */
RL_API uint16_t RL_CALL NXP_EAS_Alarm(int32_t h, uint8_t *out, uint8_t addr);

#ifdef __cplusplus
}
#endif

#endif
