#!/bin/bash
# Runs a Windows program under wine for CTest and GoogleTest discovery. The
# program's text-mode output ends lines with CRLF; the CR is dropped so that
# line-based parsing on this side sees plain lines. The output goes through
# files, not pipes: wine's background services, started by the first program
# of a session, inherit its output and would hold a pipe open long after the
# program ended. The program's exit status is passed on.
export WINEDEBUG=${WINEDEBUG:--all}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
exit "$status"
