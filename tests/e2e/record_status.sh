#!/bin/sh
# Runs the program for WebDriver and records its exit status for the tests to read.
# Variables a test sets for this run only.
if [ -f "$OSTREL_E2E_STATUS_DIR/env" ]; then
  set -a
  . "$OSTREL_E2E_STATUS_DIR/env"
  set +a
fi
"$OSTREL_E2E_PROGRAM" "$@"
status=$?
echo "$status" > "$OSTREL_E2E_STATUS_DIR/status.tmp" && mv "$OSTREL_E2E_STATUS_DIR/status.tmp" "$OSTREL_E2E_STATUS_DIR/status"
exit "$status"
