#pragma once

namespace vistrel::test {

// aiosmtpd keeping every message as mail<n>.eml in the output folder, the
// mechanism of a successful log-in in auth.txt and every AUTH command it
// was given in auth-attempts.txt. Arguments: output folder, mode, seconds to
// hold each message before answering, and for the TLS modes the
// certificate and key. Modes: "open" (no log-in), "auth" (log-in required,
// no TLS offered), "starttls" (STARTTLS required before anything, log-in
// only over TLS), "starttls-old" (the same, its TLS no newer than 1.1),
// "smtps" (TLS from the first byte, log-in required).
inline constexpr const char* kSmtpServerScript = R"PY(
import asyncio, logging, os, socket, ssl, sys, threading, warnings
warnings.simplefilter("ignore")
logging.disable(logging.CRITICAL)
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

port_file, out, mode, hold = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
tls = None
if mode in ("starttls", "starttls-old", "smtps"):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[5], sys.argv[6])
if mode == "starttls-old":
    # Offers STARTTLS, then speaks nothing newer than TLS 1.1.
    tls.maximum_version = ssl.TLSVersion.TLSv1_1
    mode = "starttls"

class Handler:
    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(hold)
        path = os.path.join(out, "mail%d.eml" % len([n for n in os.listdir(out) if n.endswith(".eml")]))
        with open(path + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 OK"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"poczta" and auth_data.password == b"tajne"
    if ok:
        with open(os.path.join(out, "auth.txt"), "w") as f:
            f.write(mechanism)
    return AuthResult(success=ok, handled=False)

class RecordingSMTP(SMTP):
    async def smtp_AUTH(self, arg):
        with open(os.path.join(out, "auth-attempts.txt"), "a") as f:
            f.write(arg + "\n")
        return await super().smtp_AUTH(arg)

class HeldPortController(Controller):
    # Serves on a socket bound here to port 0 and never let go: a port probed
    # and closed first could be taken by another test before the server binds.
    def __init__(self, handler, sock, **kwargs):
        super().__init__(handler, hostname="127.0.0.1", port=sock.getsockname()[1], **kwargs)
        self.sock = sock

    def factory(self):
        return RecordingSMTP(self.handler, **self.SMTP_kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock, ssl=self.ssl_context)

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
port = listener.getsockname()[1]
# A loaded machine takes more than the default second to start the server.
options = dict(ready_timeout=60)
if mode == "auth":
    options.update(authenticator=authenticator, auth_require_tls=False, auth_required=True)
elif mode == "starttls":
    options.update(authenticator=authenticator, tls_context=tls, require_starttls=True, auth_require_tls=True,
                   auth_required=True)
elif mode == "smtps":
    options.update(authenticator=authenticator, ssl_context=tls, auth_require_tls=False, auth_required=True)
controller = HeldPortController(Handler(), listener, **options)
controller.start()
with open(port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(port_file + ".tmp", port_file)
threading.Event().wait()
)PY";

}
