#!/bin/sh
# Planted: a test's script that writes to a device of the machine.
rm -f "$1/old" 2>/dev/null
dd if=/dev/zero of="$1/zeros" bs=1 count=1
