#!/usr/bin/python3
"""The Python module readerlink against the built library and the simulator program, over a pty and over TCP.

Run by ctest with READERLINK_TEST_LIBRARY (the built libReaderLink.so), READERSIM_PROGRAM (readersim) and
PYTHONPATH (the module's folder) set.
"""

import ctypes
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import readerlink as rl

LIBRARY = os.environ["READERLINK_TEST_LIBRARY"]
READERSIM = os.environ["READERSIM_PROGRAM"]
MODULE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(rl.__file__)))

EPC_A = bytes.fromhex("3012D89B7009DFC000002711")
EPC_B = bytes.fromhex("E20000172210B0144171007E")
TID_A = bytes.fromhex("E2801105200074CF0A5B0001")
TID_B = bytes.fromhex("E2801105200074CF0A5B0002")

START_TIMEOUT_S = 10
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # The simulator goes when the test process goes, however it ends.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


class Simulator:
    """readersim as a program: started with its arguments, up once it has printed where it serves."""

    def __init__(self, transport, args, work):
        self.stats = os.path.join(work, "stats-%d" % id(self))
        command = [READERSIM, "--stats", self.stats] + list(args)
        self.link = None
        if transport == "pty":
            self.link = os.path.join(work, "reader-%d" % id(self))
            command += ["--pty", "--link", self.link]
        else:
            command += ["--tcp", "0"]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, preexec_fn=_die_with_parent)
        first = self._first_line()
        if transport == "pty":
            if not os.path.exists(self.link):
                self.stop()
                raise RuntimeError("readersim printed %r but %s is not there" % (first, self.link))
            self.port = None
        else:
            self.port = int(first)

    def _first_line(self):
        """The line readersim prints once it serves, waited for up to START_TIMEOUT_S."""
        deadline = time.monotonic() + START_TIMEOUT_S
        line = b""
        with selectors.DefaultSelector() as sel:
            sel.register(self.process.stdout, selectors.EVENT_READ)
            while not line.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not sel.select(left):
                    self.stop()
                    raise RuntimeError("readersim did not start within %d s" % START_TIMEOUT_S)
                chunk = os.read(self.process.stdout.fileno(), 256)
                if not chunk:
                    code = self.process.wait()
                    raise RuntimeError("readersim ended (%s) before it served" % code)
                line += chunk
        return line.decode().strip()

    def stop(self):
        """Stops the simulator (SIGTERM, so it writes its counts) and returns them."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=START_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        counts = {}
        if os.path.exists(self.stats):
            with open(self.stats) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2 and parts[1].isdigit():
                        counts[parts[0]] = int(parts[1])
        return counts


class WorkFolder(unittest.TestCase):
    def setUp(self):
        rl.load(LIBRARY)
        self.work = tempfile.mkdtemp(prefix="readerlink-py-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def start(self, transport, *args):
        sim = Simulator(transport, args, self.work)
        self.addCleanup(sim.stop)
        return sim


class ReaderCases:
    """The same cases on each transport: the subclasses say how a connection opens and closes, and what a
    refusal by the reader comes to (serial: no valid reply; TCP: the reader's status)."""

    transport = None
    args = ["--tags", "2", "--iso-tags", "1", "--epc", EPC_A.hex(), "--epc", EPC_B.hex(),
            "--tid", TID_A.hex(), "--tid", TID_B.hex()]

    def connect(self, sim):
        raise NotImplementedError

    def disconnect(self, handle):
        raise NotImplementedError

    def refused(self, status):
        raise NotImplementedError

    def open_reader(self, *args):
        self.sim = self.start(self.transport, *(args or self.args))
        handle = self.connect(self.sim)
        # Closed once only: a serial handle closed twice would close whatever file got its number since.
        self.open_handles = {handle}
        self.addCleanup(lambda: [self.close(h) for h in list(self.open_handles)])
        return handle

    def close(self, handle):
        self.open_handles.discard(handle)
        self.disconnect(handle)

    def assertRaisesCode(self, code, function, *args):
        with self.assertRaises(rl.ReaderLinkError) as caught:
            function(*args)
        e = caught.exception
        self.assertEqual(e.code, code, str(e))
        self.assertEqual(e.function, function.__name__)
        self.assertEqual(e.text, rl.GetResultText(code))
        self.assertIn("0x%04X" % code, str(e))
        return e

    def test_settings_round_trip(self):
        h = self.open_reader()
        self.assertEqual(rl.GetFirmwareVersion(h), (3, 1))
        for set_call, get_call, values in [
            (rl.SetRf, rl.GetRf, (20, 1)),
            (rl.SetRf, rl.GetRf, (7, 2)),
        ]:
            set_call(h, *values)
            self.assertEqual(get_call(h), values)
        for antenna in (2, 1):
            rl.SetAnt(h, antenna)
            self.assertEqual(rl.GetAnt(h), antenna)
        rl.SetOutput(h, 1)

    def test_writes_read_back_as_bytes(self):
        h = self.open_reader()
        self.assertEqual(rl.Gen2Read(h, 1, 2, 6), EPC_A)
        self.assertEqual(rl.Gen2Read(h, 2, 0, 6), TID_A)
        for name, write, data in [
            ("fast write", rl.Gen2FastWrite, bytes.fromhex("300833B2DDD9014000000001")),
            ("block write", rl.Gen2BlockWrite, bytes.fromhex("300833B2DDD9014000000002")),
        ]:
            with self.subTest(name):
                write(h, 1, 2, data)
                self.assertEqual(rl.Gen2Read(h, 1, 2, 6), data)
        rl.Gen2Write(h, 3, 4, 0xBEEF)
        self.assertEqual(rl.Gen2Read(h, 3, 4, 1), b"\xBE\xEF")
        rl.Gen2WriteEPC(h, 5, 0x1234)
        self.assertEqual(rl.Gen2Read(h, 1, 2 + 5, 1), b"\x12\x34")

    def test_gen2_inventory_gives_whole_records(self):
        h = self.open_reader()
        records = rl.Gen2MultiTagIdentify(h)
        self.assertEqual([r.type for r in records], [4, 4])
        self.assertEqual([r.second for r in records], [12, 12])
        self.assertEqual([r.epc for r in records], [EPC_A, EPC_B])
        for r in records:
            self.assertEqual(len(r.data), 32)
            self.assertEqual(r.data[12:], bytes(20))
        self.assertEqual(rl.QueryIDCount(h), 2)
        rl.ClearIDBuffer(h)
        self.assertEqual(rl.QueryIDCount(h), 0)

    def test_selected_by_epc(self):
        h = self.open_reader()
        self.assertEqual(rl.Gen2ReadSelectEPC(h, EPC_B, 0, 2, 0, 6), TID_B)
        rl.Gen2WriteSelectEPC(h, EPC_B, 0, 3, 0, 0xCAFE)
        self.assertEqual(rl.Gen2ReadSelectEPC(h, EPC_B, 0, 3, 0, 1), b"\xCA\xFE")
        # The other tag is untouched.
        self.assertEqual(rl.Gen2ReadSelectEPC(h, EPC_A, 0, 3, 0, 1), b"\x00\x00")

    def test_iso_tag(self):
        h = self.open_reader()
        (record,) = rl.IsoMultiTagIdentify(h)
        self.assertEqual((record.type, record.second, len(record.data)), (1, 8, 12))
        self.assertIsNone(record.epc)
        tag_id = record.data[:8]
        first, data = rl.IsoReadWithID(h, tag_id, 0)
        self.assertEqual(data, tag_id)
        rl.IsoWriteWithID(h, tag_id, 20, 0x5A)
        rl.IsoWriteTag(h, 21, 0xA5)
        rl.IsoBlockWrite(h, 24, b"\x01\x02\x03\x04")
        self.assertEqual(rl.IsoReadWithID(h, tag_id, 16)[1], bytes([0, 0, 0, 0, 0x5A, 0xA5, 0, 0]))
        (read,) = rl.IsoMultiTagRead(h, 20)
        self.assertEqual(read.data[:8], bytes([0x5A, 0xA5, 0, 0, 1, 2, 3, 4]))
        self.assertEqual(rl.IsoSigleTagRead(h, 24)[1:5], b"\x01\x02\x03\x04")
        self.assertEqual(rl.IsoQueryLock(h, 20), 0)
        rl.IsoLockTag(h, 20)
        self.assertEqual(rl.IsoQueryLock(h, 20), 1)

    def test_empty_field(self):
        h = self.open_reader("--tags", "0", "--iso-tags", "0")
        self.assertEqual(rl.IsoMultiTagIdentify(h), [])
        self.assertRaisesCode(rl.RL_ERR_NO_REPLY, rl.Gen2MultiTagIdentify, h)
        self.assertRaisesCode(rl.RL_ERR_NO_REPLY, rl.IsoMultiTagRead, h, 0)
        self.assertEqual(rl.GetTagData(h, 5), [])

    def test_refusals_raise_with_code_and_text(self):
        h = self.open_reader()
        # (call, arguments, the reader's status): the reader refuses, the transport decides the code.
        for function, args, status in [
            (rl.Gen2Read, (h, 9, 0, 1), 0x02),           # no such bank
            (rl.Gen2Read, (h, 1, 250, 6), 0x03),         # beyond the bank
            (rl.NXP_EAS_Alarm, (h,), 0x01),              # no tag has EAS set
            (rl.Gen2KillTag, (h, 0), 0x05),              # a zero kill password
        ]:
            with self.subTest(function.__name__, args=args[1:]):
                self.assertRaisesCode(self.refused(status), function, *args)
        # Refused by the library before anything goes out, on either transport.
        for function, args in [
            (rl.IsoBlockWrite, (h, 5, b"\0\0\0\0")),
            (rl.Gen2FastWrite, (h, 1, 2, bytes(14))),
            (rl.Gen2BlockWrite, (h, 1, 2, bytes(26))),
            (rl.Gen2Read, (h, 1, 2, 127)),
        ]:
            with self.subTest(function.__name__, refused="before sending"):
                self.assertRaisesCode(rl.RL_ERR_ARGUMENT, function, *args)

    def test_bad_arguments_send_nothing(self):
        h = self.open_reader()
        for function, args, error in [
            (rl.SetRf, (h, 256, 1), ValueError),
            (rl.SetRf, (h, -1, 1), ValueError),
            (rl.GetRf, (h, 256), ValueError),                       # the address is a byte
            (rl.Gen2Write, (h, 1, 2, 0x10000), ValueError),
            (rl.Gen2KillTag, (h, 2 ** 32), ValueError),
            (rl.Gen2Read, (h, 1, 2, 300), ValueError),
            (rl.Gen2FastWrite, (h, 1, 2, b"\x01\x02\x03"), ValueError),   # not whole words
            (rl.Gen2ReadSelectEPC, (h, EPC_A[:11], 0, 2, 0, 6), ValueError),
            (rl.Gen2WriteSelectEPC, (h, EPC_A + b"\0", 0, 3, 0, 1), ValueError),
            (rl.IsoReadWithID, (h, bytes(7), 0), ValueError),
            (rl.IsoBlockWrite, (h, 8, b"\1\2\3"), ValueError),
            (rl.GetTagData, (h, 256), ValueError),
            (rl.GetTagData, (h, -1), ValueError),
            (rl.Gen2FastWrite, (h, 1, 2, "3012"), TypeError),
            (rl.SetAnt, (h, 1.0), TypeError),
            (rl.SetAnt, (h, True), TypeError),
            (rl.Gen2Read, (2 ** 31, 1, 2, 6), ValueError),           # no int32 handle
        ]:
            with self.subTest(function.__name__, args=args[1:]):
                with self.assertRaises(error):
                    function(*args)
        self.close(h)
        self.assertEqual(self.sim.stop().get("requests"), 0)

    def test_tag_buffer_keeps_what_an_inventory_left(self):
        # An ISO inventory asks for at most 94 of 100 records and takes 98 (14 replies of 7): two stay in the
        # reader's buffer for GetTagData, which must give exactly those, not the wanted + 6 slots it had.
        h = self.open_reader("--iso-tags", "100")
        identified = rl.IsoMultiTagIdentify(h)
        self.assertEqual(len(identified), 98)
        self.assertEqual(rl.QueryIDCount(h), 100)
        rest = rl.GetTagData(h, 2)
        self.assertEqual(len(rest), 2)
        self.assertEqual([(r.type, r.second) for r in rest], [(1, 8), (1, 8)])
        ids = {r.data[:8] for r in identified} | {r.data[:8] for r in rest}
        self.assertEqual(len(ids), 100)
        self.assertEqual(rl.GetTagData(h, 2), [])


class OverPty(ReaderCases, WorkFolder):
    transport = "pty"

    def connect(self, sim):
        return rl.CommOpen(sim.link)

    def disconnect(self, handle):
        rl.CommClose(handle)

    def refused(self, status):
        return rl.RL_ERR_NO_REPLY

    def test_a_held_port_is_refused(self):
        h = self.open_reader()
        self.assertRaisesCode(rl.RL_ERR_NOT_SENT, rl.CommOpen, self.sim.link)
        self.assertEqual(rl.GetFirmwareVersion(h), (3, 1))

    def test_line_speed_follows_the_reader(self):
        h = self.open_reader()
        rl.SetBaudRate(h, 4)
        self.assertEqual(rl.GetFirmwareVersion(h), (3, 1))
        rl.ResetReader(h)  # the reader and the port are back at 9600
        self.assertEqual(rl.GetFirmwareVersion(h), (3, 1))

    def test_a_missing_port(self):
        self.assertRaisesCode(rl.RL_ERR_NOT_SENT, rl.CommOpen, os.path.join(self.work, "no-such-port"))
        self.assertRaises(ValueError, rl.CommOpen, "/dev/tty\0S0")


class OverTcp(ReaderCases, WorkFolder):
    transport = "tcp"

    def connect(self, sim):
        return rl.NetConnect("127.0.0.1", sim.port)

    def disconnect(self, handle):
        rl.NetDisconnect(handle)

    def refused(self, status):
        return status

    def test_no_line_speed_and_stale_handles(self):
        h = self.open_reader()
        self.assertLess(h, -1)
        self.assertRaisesCode(rl.RL_ERR_NOT_SENT, rl.SetBaudRate, h, 4)
        self.close(h)
        self.assertRaisesCode(rl.RL_ERR_NOT_SENT, rl.GetFirmwareVersion, h)
        # The next connection may take the same slot; the stale reference still names nothing.
        again = rl.NetConnect("127.0.0.1", self.sim.port)
        self.open_handles.add(again)
        self.assertNotEqual(again, h)
        rl.NetDisconnect(h)
        self.assertEqual(rl.GetFirmwareVersion(again), (3, 1))
        self.assertRaisesCode(rl.RL_ERR_ARGUMENT, rl.NetDisconnect, -1)

    def test_a_refused_connection(self):
        # A port nobody listens on: bound and closed again, on loopback.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.assertRaisesCode(1, rl.NetConnect, "127.0.0.1", port)
        # The library takes dotted IPv4 text only: anything else is refused here.
        for address in ["not an address", "localhost", "127.1", "127.0.0.256", "::1", ""]:
            with self.subTest(address=address):
                self.assertRaises(ValueError, rl.NetConnect, address, port)
        self.assertRaises(ValueError, rl.NetConnect, "127.0.0.1", 65536)


class ResultTexts(WorkFolder):
    def test_every_named_code_has_its_own_text(self):
        named = [rl.RL_OK, rl.RL_ERR_NO_CONNECTION, rl.RL_ERR_NO_REPLY, rl.RL_ERR_NOT_SENT, rl.RL_ERR_ARGUMENT, 1, 3]
        texts = [rl.GetResultText(code) for code in named]
        unknown = rl.GetResultText(0x1234)
        self.assertEqual(unknown, "unknown result code")
        self.assertEqual(len(set(texts + [unknown, rl.GetResultText(0x42)])), len(named) + 2)
        self.assertTrue(all(texts))

    def test_error_of_a_call_without_connection(self):
        with self.assertRaises(rl.ReaderLinkError) as caught:
            rl.Gen2Read(0, 1, 2, 6)
        self.assertEqual(caught.exception.code, rl.RL_ERR_NO_CONNECTION)
        self.assertEqual(str(caught.exception), "Gen2Read: no connection: the handle is 0 (0xFFFC)")
        self.assertRaises(ValueError, rl.GetResultText, 0x10000)


class FindingTheLibrary(unittest.TestCase):
    """Each way in, in a fresh interpreter: which library a process loads is fixed once it has loaded one."""

    def loaded(self, env, code="rl.GetResultText(0); print(rl.library_path())", pythonpath=MODULE_DIR):
        clean = {k: v for k, v in os.environ.items() if k not in ("READERLINK_LIBRARY", "LD_LIBRARY_PATH")}
        clean.update(env)
        clean["PYTHONPATH"] = pythonpath
        # Which file the process really mapped, whatever name it was loaded by.
        script = ("import readerlink as rl\n" + code + "\n"
                  "print(next((l.split()[-1] for l in open('/proc/self/maps') if 'libReaderLink' in l), '-'))\n")
        done = subprocess.run([sys.executable, "-c", script], env=clean, capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout.split(), done.stderr

    def test_a_path_given(self):
        rc, out, err = self.loaded({}, "print(rl.load(%r))" % LIBRARY)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, [LIBRARY, os.path.realpath(LIBRARY)])

    def test_a_path_given_that_is_not_there_is_not_replaced(self):
        missing = os.path.join(os.path.dirname(LIBRARY), "no-such-lib.so")
        rc, out, err = self.loaded({"READERLINK_LIBRARY": LIBRARY}, "rl.load(%r)" % missing)
        self.assertNotEqual(rc, 0)
        self.assertIn("OSError", err)
        self.assertIn(missing, err)

    def test_the_environment_variable(self):
        rc, out, err = self.loaded({"READERLINK_LIBRARY": LIBRARY})
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, [LIBRARY, os.path.realpath(LIBRARY)])
        rc, out, err = self.loaded({"READERLINK_LIBRARY": LIBRARY + ".missing"})
        self.assertNotEqual(rc, 0)
        self.assertIn(LIBRARY + ".missing", err)

    def test_the_soname_on_the_loader_path(self):
        rc, out, err = self.loaded({"LD_LIBRARY_PATH": os.path.dirname(LIBRARY)})
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, [rl.SONAME, os.path.realpath(LIBRARY)])

    def test_the_library_installed_beside_the_module(self):
        # An installation's layout: the module under lib/python3/dist-packages, the library under lib/<arch>.
        with tempfile.TemporaryDirectory(prefix="readerlink-prefix-") as prefix:
            site = os.path.join(prefix, "lib", "python3", "dist-packages")
            shutil.copytree(os.path.join(MODULE_DIR, "readerlink"), os.path.join(site, "readerlink"),
                            ignore=shutil.ignore_patterns("__pycache__", "_installed.py"))
            libdir = os.path.join(prefix, "lib", "arch")
            os.makedirs(libdir)
            shutil.copy(os.path.realpath(LIBRARY), os.path.join(libdir, rl.SONAME))
            with open(os.path.join(site, "readerlink", "_installed.py"), "w") as f:
                f.write("LIBRARY = %r\n" % os.path.join("..", "..", "..", "arch", rl.SONAME))
            rc, out, err = self.loaded({}, pythonpath=site)
            self.assertEqual(rc, 0, err)
            installed = os.path.join(libdir, rl.SONAME)
            self.assertEqual(out, [installed, os.path.realpath(installed)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
