#pragma once

namespace vistrel::test {

// The maker's and the download server in one: files of its folder, the
// descriptor from the file "descriptor" (with "PORT" replaced by its own
// port), "/slow/<n>" trickles n bytes forever slower than a test waits, and
// every request's headers are appended to "headers".
constexpr const char* kServerScript = R"PY(
import http.server, os, sys, time
port_file, folder = sys.argv[1], sys.argv[2]

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(os.path.join(folder, "headers"), "a") as f:
            f.write(self.path + "\n" + str(self.headers) + "\n")
        if self.path == "/zdalnydostep.xml":
            with open(os.path.join(folder, "descriptor")) as f:
                body = f.read().replace("PORT", str(self.server.server_address[1])).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/slow/"):
            self.send_response(200)
            self.send_header("Content-Length", self.path[6:])
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 100)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                return
        super().do_GET()

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

}
