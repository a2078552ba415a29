#!/bin/sh
# Runs the program for WebDriver and records its exit status for the tests to read.
"$OSTREL_E2E_PROGRAM" "$@"
status=$?
echo "$status" > "$OSTREL_E2E_STATUS_DIR/status.tmp" && mv "$OSTREL_E2E_STATUS_DIR/status.tmp" "$OSTREL_E2E_STATUS_DIR/status"
exit "$status"
