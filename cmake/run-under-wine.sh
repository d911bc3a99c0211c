#!/bin/sh
# Runs a Windows program of the tests under Wine: run-under-wine.sh <wine> <program> [args...].
#
# The program's output goes through files, handed on once it has ended. A helper that Wine
# starts for a child (the console host of a console program started without a window) inherits
# the Unix standard error of the process that starts it and may outlive the program; ctest,
# which reads the output through a pipe until every writer has closed it, would then wait for
# the helper until the test's time-out.
wine=$1
shift
dir=$(mktemp -d) || exit 125
"$wine" "$@" >"$dir/out" 2>"$dir/err"
status=$?
cat "$dir/out"
cat "$dir/err" >&2
rm -rf "$dir"
exit "$status"
