"""ReaderLink from Python: the library's exports, over ctypes.

Each function has the name of its export in ReaderLink.h and takes the same
arguments less the out-parameters, with the reader address last (``addr``,
255 by default, as the station sends). A non-zero result raises
ReaderLinkError, which carries the code and its text; out-parameters come back
as the return value (ints, bytes, tuples, lists of TagRecord). Arguments are
checked here before the library is called: a number out of its C type's range
or a byte string of the wrong length raises ValueError, so nothing is ever
truncated or read past its end.

    import readerlink as rl
    h = rl.CommOpen("/dev/ttyUSB0")          # or rl.NetConnect("192.168.1.190", 6000)
    try:
        epc = rl.Gen2Read(h, 1, 2, 6)        # the EPC's 6 words, as 12 bytes
    finally:
        rl.CommClose(h)

The library is found (see load()): the path given to load(), else the
READERLINK_LIBRARY environment variable, else the library installed beside this
module, else the soname libReaderLink.so.1, else ctypes.util.find_library.

A handle must not be used from two threads at once (see ReaderLink.h:
calls on different handles may run side by side; ctypes lets them, as it
releases the GIL during each call).
"""

import ctypes
import ctypes.util
import os
import threading
from typing import List, NamedTuple, Optional, Tuple

__all__ = [
    "ReaderLinkError", "TagRecord", "load", "library_path",
    "RL_OK", "RL_ERR_NO_CONNECTION", "RL_ERR_NO_REPLY", "RL_ERR_NOT_SENT", "RL_ERR_ARGUMENT",
    "RL_FAST_WRITE_MAX_WORDS", "RL_BLOCK_WRITE_MAX_WORDS", "RL_READ_MAX_WORDS", "DEFAULT_ADDRESS",
    "GetResultText",
    "CommOpen", "CommClose", "SetBaudRate", "NetConnect", "NetDisconnect",
    "ResetReader", "GetFirmwareVersion", "SetRf", "GetRf", "SetAnt", "GetAnt", "SetOutput",
    "GetTagData", "QueryIDCount", "ClearIDBuffer",
    "IsoMultiTagIdentify", "IsoMultiTagRead", "IsoWriteTag", "IsoReadWithID", "IsoWriteWithID", "IsoLockTag",
    "IsoQueryLock", "IsoBlockWrite", "IsoSigleTagRead",
    "Gen2MultiTagIdentify", "Gen2WriteEPC", "Gen2LockTag", "Gen2KillTag", "Gen2InitEPC", "Gen2Read", "Gen2Write",
    "Gen2FastWrite", "Gen2BlockWrite", "Gen2ReadSelectEPC", "Gen2WriteSelectEPC", "NXP_Change_EAS", "NXP_EAS_Alarm",
]

RL_OK = 0x0000
RL_ERR_NO_CONNECTION = 0xFFFC
RL_ERR_NO_REPLY = 0xFFFD
RL_ERR_NOT_SENT = 0xFFFE
RL_ERR_ARGUMENT = 0xFFFF

RL_FAST_WRITE_MAX_WORDS = 6
RL_BLOCK_WRITE_MAX_WORDS = 12
RL_READ_MAX_WORDS = 126

# The address byte the station sends in every call (ReaderLink.h: no value is special to the library).
DEFAULT_ADDRESS = 255

SONAME = "libReaderLink.so.1"
ENV_LIBRARY = "READERLINK_LIBRARY"

# A reader's tag buffer counts its records in one byte.
_MAX_RECORDS = 255
# The last buffer fetch may bring this many records beyond those asked for.
_FETCH_SURPLUS = 6
_EPC_BYTES = 12
_ISO_ID_BYTES = 8
_ISO_SLOT_DATA = 12


class ReaderLinkError(Exception):
    """A ReaderLink call that returned a non-zero result code."""

    def __init__(self, function: str, code: int):
        self.function = function
        self.code = code
        self.text = GetResultText(code)
        super().__init__("%s: %s (0x%04X)" % (function, self.text, code))


class TagRecord(NamedTuple):
    """One record of the reader's tag buffer (ReaderLink.h, TagRecord).

    type: 1 ISO 18000-6B, 4 Gen2. Gen2: second is the EPC's byte count and data
    the EPC from its first byte. ISO: second is 8 and data[:8] the ID or the
    memory bytes read; an ISO inventory fills 12 data bytes, so data has 12.
    """

    type: int
    second: int
    data: bytes

    @property
    def epc(self) -> Optional[bytes]:
        """A Gen2 record's EPC (data[:second]); None for other records."""
        if self.type != 4:
            return None
        return self.data[: min(self.second, len(self.data))]


class _CRecord(ctypes.Structure):
    _fields_ = [("type", ctypes.c_uint8), ("second", ctypes.c_uint8), ("data", ctypes.c_uint8 * 32)]


assert ctypes.sizeof(_CRecord) == 34, "TagRecord is the reader's 34-byte record"

_u8, _u16, _u32, _i32 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int32
_pu8, _pi32, _prec = ctypes.POINTER(_u8), ctypes.POINTER(_i32), ctypes.POINTER(_CRecord)

# Every export: name, argument types, result type. The order of ReaderLink.def's ordinals.
_PROTOTYPES = [
    ("ClearIDBuffer", [_i32, _u8], _u16),
    ("CommClose", [_pi32], _u16),
    ("CommOpen", [_pi32, ctypes.c_char_p], _u16),
    ("Gen2BlockWrite", [_i32, _u8, _u8, _u8, _pu8, _u8], _u16),
    ("Gen2FastWrite", [_i32, _u8, _u8, _u8, _pu8, _u8], _u16),
    ("Gen2InitEPC", [_i32, _u8, _u8], _u16),
    ("Gen2KillTag", [_i32, _u32, _u8], _u16),
    ("Gen2LockTag", [_i32, _u8, _u8, _u8], _u16),
    ("Gen2MultiTagIdentify", [_i32, _pi32, _prec, _u8, _u8], _u16),
    ("Gen2Read", [_i32, _u8, _u8, _u8, _pu8, _u8], _u16),
    ("Gen2ReadSelectEPC", [_i32, _pu8, _u8, _u8, _u8, _u8, _pu8, _u8], _u16),
    ("Gen2Write", [_i32, _u8, _u8, _u16, _u8], _u16),
    ("Gen2WriteEPC", [_i32, _u8, _u16, _u8], _u16),
    ("Gen2WriteSelectEPC", [_i32, _pu8, _u8, _u8, _u8, _u16, _u8], _u16),
    ("GetAnt", [_i32, _pu8, _u8], _u16),
    ("GetFirmwareVersion", [_i32, _pu8, _pu8, _u8], _u16),
    ("GetRf", [_i32, _pu8, _pu8, _u8], _u16),
    ("GetTagData", [_i32, _i32, _prec, _u8], _u16),
    ("IsoBlockWrite", [_i32, _u8, _pu8, _u8], _u16),
    ("IsoLockTag", [_i32, _u8, _u8], _u16),
    ("IsoMultiTagIdentify", [_i32, _pi32, _prec, _u8], _u16),
    ("IsoMultiTagRead", [_i32, _u8, _pi32, _prec, _u8], _u16),
    ("IsoQueryLock", [_i32, _u8, _pu8, _u8], _u16),
    ("IsoReadWithID", [_i32, _pu8, _u8, _pu8, _pu8, _u8], _u16),
    ("IsoSigleTagRead", [_i32, _u8, _pu8, _u8], _u16),
    ("IsoWriteTag", [_i32, _u8, _u8, _u8], _u16),
    ("IsoWriteWithID", [_i32, _pu8, _u8, _u8, _u8], _u16),
    ("NXP_Change_EAS", [_i32, _u32, _u8, _u8], _u16),
    ("NXP_EAS_Alarm", [_i32, _pu8, _u8], _u16),
    ("NetConnect", [_pi32, ctypes.c_char_p, _u32], _u16),
    ("NetDisconnect", [_pi32], _u16),
    ("QueryIDCount", [_i32, _pu8, _u8], _u16),
    ("ResetReader", [_i32, _u8], _u16),
    ("SetAnt", [_i32, _u8, _u8], _u16),
    ("SetBaudRate", [_i32, _u16, _u8], _u16),
    ("SetOutput", [_i32, _u8, _u8], _u16),
    ("SetRf", [_i32, _u8, _u8, _u8], _u16),
    ("GetResultText", [_u16], ctypes.c_char_p),
]

_lock = threading.Lock()
_dll = None
_dll_path = None


def _installed_library() -> Optional[str]:
    """The library of the installation this module belongs to, if it is there."""
    try:
        from . import _installed  # written by the installation
    except ImportError:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.normpath(os.path.join(here, _installed.LIBRARY))
    return path if os.path.exists(path) else None


def _candidates(path: Optional[str]) -> List[Tuple[str, bool]]:
    """Where to look, in order: (name or path, whether it is the caller's choice)."""
    if path is not None:
        return [(os.fspath(path), True)]
    env = os.environ.get(ENV_LIBRARY)
    if env:
        return [(env, True)]
    found = []
    installed = _installed_library()
    if installed:
        found.append((installed, False))
    found.append((SONAME, False))
    by_name = ctypes.util.find_library("ReaderLink")
    if by_name:
        found.append((by_name, False))
    return found


def _bind(dll: ctypes.CDLL) -> None:
    for name, args, result in _PROTOTYPES:
        f = getattr(dll, name)
        f.argtypes = args
        f.restype = result


def load(path: Optional[str] = None) -> str:
    """Loads libReaderLink and makes it the one every function here calls.

    With a path, that file and nothing else; without one, READERLINK_LIBRARY
    when set (and then only it), else the library installed beside this
    module, the soname libReaderLink.so.1, or what ctypes.util.find_library
    finds. Returns the path or name loaded; raises OSError naming every place
    tried when none loads. Called by the first function used, without a path.
    """
    global _dll, _dll_path
    tried = []
    with _lock:
        for candidate, chosen in _candidates(path):
            try:
                dll = ctypes.CDLL(candidate)
                _bind(dll)
            except (OSError, AttributeError) as e:
                tried.append("%s (%s)" % (candidate, e))
                if chosen:
                    break
                continue
            _dll, _dll_path = dll, candidate
            return candidate
    raise OSError("libReaderLink not loaded; tried: " + "; ".join(tried))


def library_path() -> Optional[str]:
    """The path or name of the library loaded, or None before the first call."""
    return _dll_path


def _lib() -> ctypes.CDLL:
    if _dll is None:
        load()
    return _dll


# ---- argument checks --------------------------------------------------------


def _int(name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s: an int, not %s" % (name, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("%s: %d is outside %d..%d" % (name, value, low, high))
    return value


def _byte(name, value):
    return _int(name, value, 0, 0xFF)


def _word(name, value):
    return _int(name, value, 0, 0xFFFF)


def _dword(name, value):
    return _int(name, value, 0, 0xFFFFFFFF)


def _handle(value):
    return _int("handle", value, -(2 ** 31), 2 ** 31 - 1)


def _bytes(name: str, value, size: Optional[int] = None):
    """A C array holding the bytes of value; exactly `size` of them when given."""
    if isinstance(value, str) or not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("%s: bytes, not %s" % (name, type(value).__name__))
    data = bytes(value)
    if size is not None and len(data) != size:
        raise ValueError("%s: %d bytes, %d expected" % (name, len(data), size))
    return (_u8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0")), len(data)


def _words_data(name: str, value):
    """Data bytes of whole words for a write: the array and the word count."""
    array, n = _bytes(name, value)
    if n % 2:
        raise ValueError("%s: %d bytes, not whole 16-bit words" % (name, n))
    _byte(name + " (words)", n // 2)
    return array, n // 2


def _text(name: str, value) -> bytes:
    if isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    elif isinstance(value, (str, os.PathLike)):
        data = os.fsencode(value)
    else:
        raise TypeError("%s: str or bytes, not %s" % (name, type(value).__name__))
    if b"\0" in data:
        raise ValueError("%s: holds a NUL byte" % name)
    return data


def _check(function: str, code: int) -> None:
    if code != RL_OK:
        raise ReaderLinkError(function, code)


def _records(slots, n: int, data_bytes: int = 32) -> List[TagRecord]:
    return [TagRecord(slots[i].type, slots[i].second, bytes(slots[i].data)[:data_bytes]) for i in range(n)]


# ---- the result code's text -------------------------------------------------


def GetResultText(code: int) -> str:
    """The English text of a result code (never empty; "unknown result code")."""
    return _lib().GetResultText(_word("code", code)).decode("ascii")


# ---- connections ------------------------------------------------------------


def CommOpen(port) -> int:
    """Opens a serial port (9600 8N1) and returns its handle.

    A port that opened but could not be set up is closed again before the error
    is raised, so a failed open leaves nothing open.
    """
    h = _i32(0)
    rc = _lib().CommOpen(ctypes.byref(h), _text("port", port))
    if rc != RL_OK:
        if h.value not in (0, -1):
            _lib().CommClose(ctypes.byref(h))
        raise ReaderLinkError("CommOpen", rc)
    return h.value


def CommClose(handle: int) -> None:
    h = _i32(_handle(handle))
    _check("CommClose", _lib().CommClose(ctypes.byref(h)))


def SetBaudRate(handle: int, selector: int, addr: int = DEFAULT_ADDRESS) -> None:
    """Selector 0..4 or 9600/19200/38400/57600; reader and port change together."""
    _check("SetBaudRate", _lib().SetBaudRate(_handle(handle), _word("selector", selector), _byte("addr", addr)))


def NetConnect(address: str, port: int) -> int:
    """Connects to a reader over TCP and returns the handle.

    The address is dotted IPv4 text (four numbers 0..255), as the library takes
    it: a host name or any other form raises ValueError, since the library
    would turn it into an address nobody asked for.
    """
    if not isinstance(address, str):
        raise TypeError("address: str, not %s" % type(address).__name__)
    parts = address.split(".")
    if len(parts) != 4 or not all(p.isdigit() and p.isascii() and len(p) <= 3 and int(p) <= 255 for p in parts):
        raise ValueError("address: %r is not dotted IPv4 (e.g. 192.168.1.190)" % address)
    h = _i32(0)
    rc = _lib().NetConnect(ctypes.byref(h), address.encode("ascii"), _int("port", port, 0, 0xFFFF))
    _check("NetConnect", rc)
    return h.value


def NetDisconnect(handle: int) -> None:
    h = _i32(_handle(handle))
    _check("NetDisconnect", _lib().NetDisconnect(ctypes.byref(h)))


# ---- reader settings --------------------------------------------------------


def ResetReader(handle: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("ResetReader", _lib().ResetReader(_handle(handle), _byte("addr", addr)))


def GetFirmwareVersion(handle: int, addr: int = DEFAULT_ADDRESS) -> Tuple[int, int]:
    """(first, second): reply bytes 4 and 5."""
    a, b = _u8(), _u8()
    _check("GetFirmwareVersion",
           _lib().GetFirmwareVersion(_handle(handle), ctypes.byref(a), ctypes.byref(b), _byte("addr", addr)))
    return a.value, b.value


def SetRf(handle: int, power: int, band: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("SetRf", _lib().SetRf(_handle(handle), _byte("power", power), _byte("band", band), _byte("addr", addr)))


def GetRf(handle: int, addr: int = DEFAULT_ADDRESS) -> Tuple[int, int]:
    """(power, band)."""
    power, band = _u8(), _u8()
    _check("GetRf", _lib().GetRf(_handle(handle), ctypes.byref(power), ctypes.byref(band), _byte("addr", addr)))
    return power.value, band.value


def SetAnt(handle: int, antenna: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("SetAnt", _lib().SetAnt(_handle(handle), _byte("antenna", antenna), _byte("addr", addr)))


def GetAnt(handle: int, addr: int = DEFAULT_ADDRESS) -> int:
    antenna = _u8()
    _check("GetAnt", _lib().GetAnt(_handle(handle), ctypes.byref(antenna), _byte("addr", addr)))
    return antenna.value


def SetOutput(handle: int, output: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("SetOutput", _lib().SetOutput(_handle(handle), _byte("output", output), _byte("addr", addr)))


# ---- tag buffer -------------------------------------------------------------


def GetTagData(handle: int, wanted: int, addr: int = DEFAULT_ADDRESS) -> List[TagRecord]:
    """Fetches records from the tag buffer until `wanted` (0..255) are in or
    the buffer is empty; returns those written (up to wanted + 6).

    The C call does not say how many records it wrote: each slot starts as a
    pattern that is no record (type 0, every byte 0xA5), and the records are
    the slots up to the first one still holding it.
    """
    wanted = _int("wanted", wanted, 0, _MAX_RECORDS)
    capacity = wanted + _FETCH_SURPLUS
    slots = (_CRecord * capacity)()
    blank = b"\0" + b"\xA5" * 33
    for slot in slots:
        ctypes.memmove(ctypes.addressof(slot), blank, len(blank))
    _check("GetTagData", _lib().GetTagData(_handle(handle), wanted, slots, _byte("addr", addr)))
    n = 0
    while n < (capacity if wanted else 0) and ctypes.string_at(ctypes.addressof(slots[n]), 34) != blank:
        n += 1
    return _records(slots, n)


def QueryIDCount(handle: int, addr: int = DEFAULT_ADDRESS) -> int:
    count = _u8()
    _check("QueryIDCount", _lib().QueryIDCount(_handle(handle), ctypes.byref(count), _byte("addr", addr)))
    return count.value


def ClearIDBuffer(handle: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("ClearIDBuffer", _lib().ClearIDBuffer(_handle(handle), _byte("addr", addr)))


# ---- ISO 18000-6B -----------------------------------------------------------


def IsoMultiTagIdentify(handle: int, addr: int = DEFAULT_ADDRESS) -> List[TagRecord]:
    """The ISO tags in the field (an empty list when there are none)."""
    count, slots = _i32(0), (_CRecord * _MAX_RECORDS)()
    _check("IsoMultiTagIdentify", _lib().IsoMultiTagIdentify(_handle(handle), ctypes.byref(count), slots,
                                                             _byte("addr", addr)))
    return _records(slots, count.value, _ISO_SLOT_DATA)


def IsoMultiTagRead(handle: int, start: int, addr: int = DEFAULT_ADDRESS) -> List[TagRecord]:
    """Each ISO tag's 8 memory bytes from `start`; no tags raises RL_ERR_NO_REPLY."""
    count, slots = _i32(0), (_CRecord * _MAX_RECORDS)()
    _check("IsoMultiTagRead", _lib().IsoMultiTagRead(_handle(handle), _byte("start", start), ctypes.byref(count),
                                                     slots, _byte("addr", addr)))
    return _records(slots, count.value, _ISO_SLOT_DATA)


def IsoWriteTag(handle: int, address: int, value: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("IsoWriteTag", _lib().IsoWriteTag(_handle(handle), _byte("address", address), _byte("value", value),
                                             _byte("addr", addr)))


def IsoReadWithID(handle: int, tag_id: bytes, start: int, addr: int = DEFAULT_ADDRESS) -> Tuple[int, bytes]:
    """(first, 8 data bytes) of the ISO tag with the 8-byte ID."""
    id_array, _ = _bytes("tag_id", tag_id, _ISO_ID_BYTES)
    first, data = _u8(), (_u8 * 8)()
    _check("IsoReadWithID", _lib().IsoReadWithID(_handle(handle), id_array, _byte("start", start),
                                                 ctypes.byref(first), data, _byte("addr", addr)))
    return first.value, bytes(data)


def IsoWriteWithID(handle: int, tag_id: bytes, address: int, value: int, addr: int = DEFAULT_ADDRESS) -> None:
    id_array, _ = _bytes("tag_id", tag_id, _ISO_ID_BYTES)
    _check("IsoWriteWithID", _lib().IsoWriteWithID(_handle(handle), id_array, _byte("address", address),
                                                   _byte("value", value), _byte("addr", addr)))


def IsoLockTag(handle: int, address: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("IsoLockTag", _lib().IsoLockTag(_handle(handle), _byte("address", address), _byte("addr", addr)))


def IsoQueryLock(handle: int, address: int, addr: int = DEFAULT_ADDRESS) -> int:
    state = _u8()
    _check("IsoQueryLock", _lib().IsoQueryLock(_handle(handle), _byte("address", address), ctypes.byref(state),
                                               _byte("addr", addr)))
    return state.value


def IsoBlockWrite(handle: int, start: int, data: bytes, addr: int = DEFAULT_ADDRESS) -> None:
    """4 bytes at `start` (a multiple of 4, at least 8, else RL_ERR_ARGUMENT)."""
    array, _ = _bytes("data", data, 4)
    _check("IsoBlockWrite", _lib().IsoBlockWrite(_handle(handle), _byte("start", start), array, _byte("addr", addr)))


def IsoSigleTagRead(handle: int, start: int, addr: int = DEFAULT_ADDRESS) -> bytes:
    """Reply bytes 4..12 (9 bytes)."""
    out = (_u8 * 9)()
    _check("IsoSigleTagRead", _lib().IsoSigleTagRead(_handle(handle), _byte("start", start), out, _byte("addr", addr)))
    return bytes(out)


# ---- EPC Gen2 ---------------------------------------------------------------


def Gen2MultiTagIdentify(handle: int, parameter: int = 0, addr: int = DEFAULT_ADDRESS) -> List[TagRecord]:
    """The Gen2 tags in the field, whole records; no tags raises RL_ERR_NO_REPLY.

    The parameter goes out as 0x80's data byte; the station sends 0.
    """
    count, slots = _i32(0), (_CRecord * _MAX_RECORDS)()
    _check("Gen2MultiTagIdentify", _lib().Gen2MultiTagIdentify(_handle(handle), ctypes.byref(count), slots,
                                                               _byte("parameter", parameter), _byte("addr", addr)))
    return _records(slots, count.value)


def Gen2WriteEPC(handle: int, index: int, word: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("Gen2WriteEPC", _lib().Gen2WriteEPC(_handle(handle), _byte("index", index), _word("word", word),
                                               _byte("addr", addr)))


def Gen2LockTag(handle: int, area: int, lock_type: int, addr: int = DEFAULT_ADDRESS) -> None:
    """area 0..3; lock_type 0 unlock, 1 permanent unlock, 2 lock, 3 permanent lock."""
    _check("Gen2LockTag", _lib().Gen2LockTag(_handle(handle), _byte("area", area), _byte("lock_type", lock_type),
                                             _byte("addr", addr)))


def Gen2KillTag(handle: int, kill_password: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("Gen2KillTag", _lib().Gen2KillTag(_handle(handle), _dword("kill_password", kill_password),
                                             _byte("addr", addr)))


def Gen2InitEPC(handle: int, parameter: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("Gen2InitEPC", _lib().Gen2InitEPC(_handle(handle), _byte("parameter", parameter), _byte("addr", addr)))


def Gen2Read(handle: int, bank: int, pointer: int, count: int, addr: int = DEFAULT_ADDRESS) -> bytes:
    """`count` words (0..126) of a bank from word `pointer`, as 2 x count bytes.

    The reply's leading byte, which is no tag data, is left out.
    """
    count = _byte("count", count)
    out = (_u8 * (2 * count + 1))()
    _check("Gen2Read", _lib().Gen2Read(_handle(handle), _byte("bank", bank), _byte("pointer", pointer), count, out,
                                       _byte("addr", addr)))
    return bytes(out)[1:]


def Gen2Write(handle: int, bank: int, pointer: int, word: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("Gen2Write", _lib().Gen2Write(_handle(handle), _byte("bank", bank), _byte("pointer", pointer),
                                         _word("word", word), _byte("addr", addr)))


def Gen2FastWrite(handle: int, bank: int, pointer: int, data: bytes, addr: int = DEFAULT_ADDRESS) -> None:
    """Writes the words in data (up to 6 words, 2 bytes each, most significant first)."""
    array, words = _words_data("data", data)
    _check("Gen2FastWrite", _lib().Gen2FastWrite(_handle(handle), _byte("bank", bank), _byte("pointer", pointer),
                                                 words, array, _byte("addr", addr)))


def Gen2BlockWrite(handle: int, bank: int, pointer: int, data: bytes, addr: int = DEFAULT_ADDRESS) -> None:
    """Writes the words in data (up to 12 words)."""
    array, words = _words_data("data", data)
    _check("Gen2BlockWrite", _lib().Gen2BlockWrite(_handle(handle), _byte("bank", bank), _byte("pointer", pointer),
                                                   words, array, _byte("addr", addr)))


def Gen2ReadSelectEPC(handle: int, epc: bytes, parameter: int, bank: int, pointer: int, count: int,
                      addr: int = DEFAULT_ADDRESS) -> bytes:
    """As Gen2Read, on the tag with the 12-byte EPC."""
    epc_array, _ = _bytes("epc", epc, _EPC_BYTES)
    count = _byte("count", count)
    out = (_u8 * (2 * count + 1))()
    _check("Gen2ReadSelectEPC", _lib().Gen2ReadSelectEPC(_handle(handle), epc_array, _byte("parameter", parameter),
                                                         _byte("bank", bank), _byte("pointer", pointer), count, out,
                                                         _byte("addr", addr)))
    return bytes(out)[1:]


def Gen2WriteSelectEPC(handle: int, epc: bytes, parameter: int, bank: int, pointer: int, word: int,
                       addr: int = DEFAULT_ADDRESS) -> None:
    epc_array, _ = _bytes("epc", epc, _EPC_BYTES)
    _check("Gen2WriteSelectEPC", _lib().Gen2WriteSelectEPC(_handle(handle), epc_array, _byte("parameter", parameter),
                                                           _byte("bank", bank), _byte("pointer", pointer),
                                                           _word("word", word), _byte("addr", addr)))


def NXP_Change_EAS(handle: int, access_password: int, eas: int, addr: int = DEFAULT_ADDRESS) -> None:
    _check("NXP_Change_EAS", _lib().NXP_Change_EAS(_handle(handle), _dword("access_password", access_password),
                                                   _byte("eas", eas), _byte("addr", addr)))


def NXP_EAS_Alarm(handle: int, addr: int = DEFAULT_ADDRESS) -> bytes:
    """Reply bytes 4..12 (9 bytes)."""
    out = (_u8 * 9)()
    _check("NXP_EAS_Alarm", _lib().NXP_EAS_Alarm(_handle(handle), out, _byte("addr", addr)))
    return bytes(out)
