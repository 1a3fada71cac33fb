#pragma once

namespace vistrel::test {

// pyftpdlib with one account "kamera"/"haslo" rooted in the given folder.
// Optional arguments after the folder: a number throttles uploads to that
// many bytes a second; "tls=CERT,KEY" makes it an explicit FTPS server that
// requires TLS on the control and the data connections ("implicit" with it:
// TLS from the first byte); "record=FILE"
// notes every PASS command it is given in that file.
inline constexpr const char* kFtpServerScript = R"PY(
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

port_file, root = sys.argv[1], sys.argv[2]
logging.basicConfig(level=logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user("kamera", "haslo", root, perm="elradfmwMT")
handler = FTPHandler
for option in sys.argv[3:]:
    if option.startswith("tls="):
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class EarlyTlsDtpHandler(TLS_DTPHandler):
            # A client may start TLS on a passive data connection before it
            # sends the transfer command; the stock handler closes the idle
            # connection in the middle of that handshake.
            def readable(self):
                return True if self._ssl_accepting else super().readable()

        class ImplicitTlsHandler(TLS_FTPHandler):
            # TLS from the first byte: the greeting waits for the handshake.
            def handle(self):
                self.secure_connection(self.ssl_context)

            def handle_ssl_established(self):
                if not getattr(self, "greeted", False):
                    self.greeted = True
                    TLS_FTPHandler.handle(self)

        handler = ImplicitTlsHandler if "implicit" in sys.argv[3:] else TLS_FTPHandler
        handler.dtp_handler = EarlyTlsDtpHandler
        handler.certfile, handler.keyfile = option[4:].split(",")
        handler.tls_control_required = True
        handler.tls_data_required = True

record = [option[7:] for option in sys.argv[3:] if option.startswith("record=")]

class RecordingHandler(handler):
    def ftp_PASS(self, line):
        if record:
            with open(record[0], "a") as f:
                f.write("PASS\n")
        return super().ftp_PASS(line)

RecordingHandler.authorizer = authorizer
RecordingHandler.auth_failed_timeout = 0
for option in sys.argv[3:]:
    if option.isdigit():
        dtp = ThrottledDTPHandler
        dtp.read_limit = int(option)
        RecordingHandler.dtp_handler = dtp
server = FTPServer(("127.0.0.1", 0), RecordingHandler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

}
