#!/usr/bin/python3
"""A GStreamer RTSP server on loopback serving a live test picture.

usage: rtsp_server.py PORT_FILE CODEC WIDTH HEIGHT FPS [USER PASSWORD] [--scene S] [--port N]
                      [--shared] [--params-once] [--udp-only] [--second WIDTH HEIGHT]

CODEC is h264, h265, mjpeg or vp8. The bound port is written to PORT_FILE once
the server listens; the mount point is /cam. With USER and PASSWORD the
server asks for Basic authentication. --scene camera puts moving sensor
noise over the bars and a ball in a corner (benchmarks), --scene ball shows a moving ball; the default still bars never look like
motion. --port N binds that port (a restarted
server takes its old port back). Each connection appends a line to
PORT_FILE.clients. --shared encodes the picture once for every client, so
many cameras cost the server little more than one (benchmarks).
--params-once sends the H.264 parameter sets only in the description a
client gets when it connects, never in the stream, as many cameras do.
--udp-only refuses to send over the RTSP connection (TCP interleaving).
--second WIDTH HEIGHT also serves the same scene at that size on /cam2, as a
camera's second stream.
"""
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

ENCODERS = {
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate={kbps} ! "
            "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1",
    "h265": "x265enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate={kbps} ! "
            "rtph265pay name=pay0 pt=96 config-interval=1",
    "mjpeg": "jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26",
    # A codec an AVI film cannot hold as it comes.
    "vp8": "vp8enc deadline=1 keyframe-max-dist={gop} ! rtpvp8pay name=pay0 pt=96",
}


def main():
    args = sys.argv[1:]
    port = "0"
    scene = "bars"
    if "--scene" in args:
        at = args.index("--scene")
        scene = args[at + 1]
        del args[at:at + 2]
    shared = "--shared" in args
    if shared:
        args.remove("--shared")
    params_once = "--params-once" in args
    if params_once:
        args.remove("--params-once")
    udp_only = "--udp-only" in args
    if udp_only:
        args.remove("--udp-only")
    second = None
    if "--second" in args:
        at = args.index("--second")
        second = (int(args[at + 1]), int(args[at + 2]))
        del args[at:at + 3]
    if "--port" in args:
        at = args.index("--port")
        port = args[at + 1]
        del args[at:at + 2]
    port_file, codec, width, height, fps = args[:5]
    user, password = (args[5], args[6]) if len(args) >= 7 else (None, None)
    Gst.init(None)
    fps_value = int(fps)
    raw = f"video/x-raw,width={width},height={height},framerate={fps_value}/1"
    if scene == "camera":
        # Colour bars under moving sensor noise: it compresses and decodes
        # like a real camera's picture, not like a flat pattern.
        # A ball crosses a corner all the time, so detection has motion.
        # Everything stays I420: a conversion of the mix at this size
        # would hold the server below the camera's rate.
        i420 = f"video/x-raw,format=I420,width={width},height={height},framerate={fps_value}/1"
        ball = f"video/x-raw,format=I420,width={int(width) // 4},height={int(height) // 4},framerate={fps_value}/1"
        source = (f"videotestsrc is-live=true pattern=smpte ! {i420} ! mix.sink_0 "
                  f"videotestsrc is-live=true pattern=snow ! {i420} ! mix.sink_1 "
                  f"videotestsrc is-live=true pattern=ball ! {ball} ! mix.sink_2 "
                  f"compositor name=mix sink_1::alpha=0.12 ! {i420} ! ")
    elif scene == "ball":
        # A ball crossing the picture: motion all the time.
        source = f"videotestsrc is-live=true pattern=ball ! {raw} ! videoconvert ! video/x-raw,format=I420 ! "
    else:
        source = f"videotestsrc is-live=true pattern=smpte ! {raw} ! videoconvert ! video/x-raw,format=I420 ! "
    encoder = ENCODERS[codec]
    if params_once and codec == "h264":
        # In the avc form the encoder keeps them out of the stream, and the
        # payloader then sends them only in the description.
        encoder = encoder.replace("x264enc ", "x264enc option-string=repeat-headers=0 ")
        encoder = encoder.replace("profile=baseline", "profile=baseline,stream-format=avc")
        encoder = encoder.replace("config-interval=1", "config-interval=0")

    def launch_at(size, scaled):
        kbps = max(200, size[0] * size[1] // 500)
        return "( " + source + scaled + encoder.format(gop=fps_value * 2, kbps=kbps) + " )"

    launch = launch_at((int(width), int(height)), "")

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    # One pipeline per client unless asked: a client that drops out while
    # another sets up cannot leave the other with a stalled shared pipeline.
    factory.set_shared(shared)
    if udp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
    else:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)
    if user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", user)
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role(user, "media.factory.access", True)
        permissions.add_permission_for_role(user, "media.factory.construct", True)
        factory.set_permissions(permissions)
    server.get_mount_points().add_factory("/cam", factory)
    if second is not None:
        # The same scene drawn at the second size, as a camera's own second
        # stream shows what its main one does.
        scaled = f"videoscale ! video/x-raw,width={second[0]},height={second[1]} ! "
        small = GstRtspServer.RTSPMediaFactory()
        small.set_launch(launch_at(second, scaled))
        small.set_shared(shared)
        small.set_protocols(factory.get_protocols())
        if user is not None:
            small.set_permissions(factory.get_permissions())
        server.get_mount_points().add_factory("/cam2", small)

    def client_connected(_server, _client):
        with open(port_file + ".clients", "a") as log:
            log.write("client\n")

    server.connect("client-connected", client_connected)
    if server.attach(None) == 0:
        sys.exit("cannot listen")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.get_bound_port()))
    os.rename(port_file + ".tmp", port_file)

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
