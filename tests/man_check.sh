#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every man page of doc/ formats without a single warning, by groff and by man.
set -u
status=0
for page in "$1"/*.1; do
  for cmd in "groff -ww -man -z" "groff -t -ww -man -z"; do
    out=$($cmd "$page" 2>&1)
    if [ -n "$out" ]; then
      echo "$cmd $page:"; echo "$out"; status=1
    fi
  done
  out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    echo "man --warnings -l $page:"; echo "$out"; status=1
  fi
done
exit $status
