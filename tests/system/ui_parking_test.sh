#!/usr/bin/env bash
# The parking scenario of parking_test under dashui: its ignition debounce and mode controller
# switch the recorder to parking and back.
src=${ZR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
ZR_UI=dashui exec bash "$src/tests/system/parking_test.sh"
