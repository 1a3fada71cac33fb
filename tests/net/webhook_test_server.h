#pragma once

namespace vistrel::test {

// Answers each POST with the next status of its list (the last one for
// ever; "hang" never answers) and keeps every body as post<N>.json.
inline constexpr const char* kHookServer = R"(
import http.server, sys, os, time
port_file, folder, answers = sys.argv[1], os.path.dirname(sys.argv[1]), sys.argv[2].split(',')
count = 0
class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        answer = answers[min(count, len(answers) - 1)]
        count += 1
        with open(os.path.join(folder, 'post%d.json' % count), 'wb') as f:
            f.write(body)
        if answer == 'hang':
            time.sleep(3600)
        self.send_response(int(answer))
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Hook)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
)";

}
