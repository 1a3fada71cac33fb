#!/usr/bin/env bash
# Renders the desktop face's windows to PNG files (offscreen, all three
# languages): BUILD/screens/*.png.
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target test_ui >/dev/null
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "$build/tests/test_ui" \
  --gtest_also_run_disabled_tests --gtest_filter='*RenderScreens*' >/dev/null
ls "$build/screens/"*.png
