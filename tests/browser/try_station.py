"""Runs a test-pattern station until Ctrl+C and prints its address."""
import sys
import time

from station import PASSWORD, USER, Station

station = Station(sys.argv[1] if len(sys.argv) > 1 else "build")
station.start()
print("station at", station.url("app/"), "user", USER, "password", PASSWORD, "home", station.home, flush=True)
try:
    while True:
        time.sleep(1)
except KeyboardInterrupt:
    pass
finally:
    station.stop()
