#!/usr/bin/python3
"""A small HTTP camera on loopback: /video.mjpg is a multipart MJPEG stream,
/snapshot.jpg one JPEG picture per request.

usage: mjpeg_server.py PORT_FILE WIDTH HEIGHT FPS [USER PASSWORD] [--bad-every N]

The pictures are made once by ffmpeg (a moving test picture with noise).
--bad-every N makes every Nth picture of the stream claim to be
30000 x 30000 (a picture no decoder takes).
With USER and PASSWORD every request needs Basic authentication. Each
request's path is appended to PORT_FILE.requests.
"""
import base64
import http.server
import os
import socketserver
import subprocess
import sys
import time


def make_pictures(width, height, fps):
    data = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         f"testsrc2=size={width}x{height}:rate={fps},noise=alls=12:allf=t",
         "-frames:v", str(fps * 2), "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "5", "-"],
        check=True, capture_output=True).stdout
    pictures, start = [], 0
    while True:
        end = data.find(b"\xff\xd9", start)
        if end < 0:
            return pictures
        pictures.append(data[start:end + 2])
        start = end + 2


def claiming_huge_size(picture):
    """The picture with its frame header saying 30000 x 30000."""
    at = picture.find(b"\xff\xc0")
    if at < 0:
        return picture
    size = (30000).to_bytes(2, "big")
    return picture[:at + 5] + size + size + picture[at + 9:]


def main():
    args = sys.argv[1:]
    bad_every = 0
    if "--bad-every" in args:
        at = args.index("--bad-every")
        bad_every = int(args[at + 1])
        del args[at:at + 2]
    port_file, width, height, fps = args[0], int(args[1]), int(args[2]), int(args[3])
    expected = None
    if len(args) >= 6:
        expected = "Basic " + base64.b64encode(f"{args[4]}:{args[5]}".encode()).decode()
    pictures = make_pictures(width, height, fps)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(port_file + ".requests", "a") as log:
                log.write(self.path + "\n")
            if expected is not None and self.headers.get("Authorization") != expected:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                self.end_headers()
                return
            if self.path == "/snapshot.jpg":
                picture = pictures[int(time.time() * fps) % len(pictures)]
                self.send_response(200)
                self.send_header("Content-Type", "image/jpeg")
                self.send_header("Content-Length", str(len(picture)))
                self.end_headers()
                self.wfile.write(picture)
                return
            if self.path != "/video.mjpg":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
            self.end_headers()
            index = 0
            try:
                while True:
                    picture = pictures[index % len(pictures)]
                    if bad_every and index % bad_every == bad_every - 1:
                        picture = claiming_huge_size(picture)
                    self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: "
                                     + str(len(picture)).encode() + b"\r\n\r\n" + picture + b"\r\n")
                    index += 1
                    time.sleep(1.0 / fps)
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
