"""A headless station on a temporary home with test-pattern cameras, for
the browser tests (and for trying the interface by hand)."""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

USER = "admin"
PASSWORD = "browser1"
VIEWER = "anna"
VIEWER_PASSWORD = "ogrodowa-7"
VIEWER_CAMERAS = "1,3"


def _end_with_parent():
    # A test killed at its time-out must not leave its station running.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def listening_ports(pid):
    """The TCP ports a process listens on, read back from /proc: the station
    is told to take port 0 and binds free ports itself, so no port picked
    here can be taken by someone else before it binds."""
    sockets = set()
    folder = "/proc/%d/fd" % pid
    for fd in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.add(target[len("socket:["):-1])
    ports = set()
    for table in ("tcp", "tcp6"):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in sockets:  # 0A: listening
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return sorted(ports)


def answers_http(port):
    # The stream server greets in its own binary messages, not in HTTP.
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=10).close()
    except urllib.error.HTTPError:
        pass
    except Exception:
        return False
    return True


class Station:
    def __init__(self, build, cameras=4, fps=10, output=None):
        self.build = os.path.abspath(build)
        self.home = tempfile.mkdtemp(prefix="vistrel-browser-") + "/"
        # Outside the home when given, so that it outlives the home's removal.
        self.output_path = output or self.home + "station-output.txt"
        self.port = None
        self.stream_port = None
        self.cameras = cameras
        self.fps = fps
        self.process = None

    def reg(self, *args, stdin=None):
        subprocess.run([self.build + "/tools/vistrel-reg", "--home", self.home, *args], input=stdin, text=True,
                       check=True, stdout=subprocess.DEVNULL)

    def prepare(self):
        listing = subprocess.run([self.build + "/vistrel", "--list-devices"], capture_output=True, text=True).stdout
        devices = {}
        for line in listing.splitlines():
            position, _, name = line.partition("\t")
            if name.startswith("Vistrel test pattern "):
                devices[int(name.rsplit(" ", 1)[1])] = position
        self.reg("set-credentials", USER, stdin=PASSWORD + "\n")
        self.reg("add-user", VIEWER, "viewer", VIEWER_CAMERAS, stdin=VIEWER_PASSWORD + "\n")
        for name, kind, value in (("Connect Mode", "dword", "1"), ("Mode Comm", "dword", "0"),
                                  ("BezRejUser", "bool", "1"), ("LastPodz", "dword", "4"),
                                  ("P2P_Lokal_Port", "dword", "0"), ("P2P_Lokal_Port_2", "dword", "0"),
                                  ("HTTPS port", "dword", "0"), ("Stream TLS port", "dword", "0")):
            self.reg("set", "", name, kind, value)
        for n in range(1, self.cameras + 1):
            key = "Kamera %d" % n
            for name, kind, value in (("Active", "bool", "1"), ("Device", "dword", devices[n]),
                                      ("Format", "dword", "0"), ("System Fps", "dword", str(self.fps)),
                                      ("Fps", "dword", str(self.fps)), ("Zapis", "dword", "2"),
                                      ("DR-czułość", "dword", "5"), ("CodecMPEG4", "dword", "1")):
                self.reg("set", key, name, kind, value)

    def start(self):
        self.prepare()
        env = dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_CONFIG_HOME=self.home)
        self.output = open(self.output_path, "w")
        self.process = subprocess.Popen(
            [self.build + "/vistrel", "ang", "--headless", "--home", self.home, "--address", "127.0.0.1"],
            stdout=self.output, stderr=subprocess.STDOUT, env=env, preexec_fn=_end_with_parent)
        self.wait_until(self.read_server_ports, 60, "the servers to listen")
        self.wait_until(lambda: self.running_cameras() >= self.cameras, 60, "the cameras to run")

    def read_server_ports(self):
        ports = listening_ports(self.process.pid)
        if len(ports) != 2:
            return False
        web = [port for port in ports if answers_http(port)]
        if len(web) != 1:
            return False
        self.port = web[0]
        self.stream_port = next(port for port in ports if port != self.port)
        return True

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def credentials_url(self, path=""):
        return "http://%s:%s@127.0.0.1:%d/%s" % (USER, PASSWORD, self.port, path)

    def get(self, path, timeout=10):
        manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        manager.add_password(None, self.url(), USER, PASSWORD)
        opener = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(manager))
        with opener.open(self.url(path), timeout=timeout) as response:
            return response.read()

    def running_cameras(self):
        try:
            status = json.loads(self.get("app/api/status"))
        except Exception:
            return 0
        return sum(1 for c in status["cameras"] if c["state"] == "running")

    def wait_until(self, condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.process and self.process.poll() is not None:
                raise RuntimeError("the station ended early: " + self.output_tail())
            if condition():
                return
            time.sleep(0.2)
        raise TimeoutError("waited in vain for " + what)

    def output_tail(self, characters=4000):
        try:
            with open(self.output_path, errors="replace") as f:
                return f.read()[-characters:]
        except OSError as error:
            return "(the station's output is not readable: %s)" % error

    def api_films(self, camera):
        try:
            return json.loads(self.get("app/api/films?camera=%d" % camera))["films"]
        except Exception:
            return []

    def closed_films(self, camera):
        """The films of a camera the station itself no longer writes."""
        return [f["name"] for f in self.api_films(camera) if not f["open"]]

    def films(self):
        folder = self.home + "Films/"
        return sorted(f for f in os.listdir(folder) if f.endswith(".avi")) if os.path.isdir(folder) else []

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.output.close()

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)
