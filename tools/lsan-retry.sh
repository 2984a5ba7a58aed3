#!/usr/bin/env bash
# Runs a test program of the sanitizer build.
#
# At exit LeakSanitizer's tracer read the dynamic TLS of the GL driver's
# libraries (loaded with dlopen) through stale pointers and now and then
# crashed ("Tracer caught signal 11"), in the test programs and in the games
# they start: dynamic TLS is left unscanned (our own thread-local data is
# static TLS, scanned as before). Should the tracer still crash, the program
# runs once more, but only when that crash is its only fault: every other
# failure, leaks included, stands as it is.
set -u
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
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
