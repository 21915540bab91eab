#!/bin/bash
# Runs a Windows program under wine for CTest and GoogleTest discovery. The
# program's text-mode stdout ends lines with CRLF; the CR is dropped so that
# line-based parsing on this side sees plain lines. The program's exit status
# is passed on.
export WINEDEBUG=${WINEDEBUG:--all}
wine "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
