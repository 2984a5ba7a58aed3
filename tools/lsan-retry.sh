#!/usr/bin/env bash
# Runs a test program of the sanitizer build once more when its only fault
# was LeakSanitizer's own tracer crashing at exit ("Tracer caught signal"),
# a known intermittent failure of the sanitizer runtime while other threads
# (Mesa's, under the window tests) are stopping. Every other failure, leaks
# included, stands as it is.
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  "$@" >"$out" 2>&1
  rc=$?
  cat "$out"
  [ $rc -eq 0 ] && exit 0
  if [ $attempt -eq 1 ] && grep -q "^Tracer caught signal" "$out" &&
     grep -q "LeakSanitizer has encountered a fatal error" "$out" &&
     ! grep -q "ERROR: LeakSanitizer: detected memory leaks" "$out" &&
     ! grep -q "^\[  FAILED  \]" "$out"; then
    echo "lsan-retry: LeakSanitizer's tracer crashed at exit; running the test once more"
    continue
  fi
  exit $rc
done
