#pragma once

namespace vistrel::test {

// pyftpdlib with one account "kamera"/"haslo" rooted in the given folder;
// an optional third argument throttles uploads to that many bytes a second.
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
handler.authorizer = authorizer
handler.auth_failed_timeout = 0
if len(sys.argv) > 3:
    dtp = ThrottledDTPHandler
    dtp.read_limit = int(sys.argv[3])
    handler.dtp_handler = dtp
server = FTPServer(("127.0.0.1", 0), handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

}
