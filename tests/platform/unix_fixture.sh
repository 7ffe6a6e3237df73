#!/bin/sh
# The entries of the conformance suite that only the Unix side can make: links, FIFOs,
# sockets, entries that cannot be read or entered, and times that a Windows program cannot
# set. Makes them afresh in folder $1 (unless it is "-"), and the times in folder $2 when that
# is given and lies on a file system that keeps such times (tmpfs). The Windows build's setup step runs it, and
# the suite reaches the folders through Wine's Z: drive; the native suite runs it for itself.
set -eu
make_fresh() {
  if [ -e "$1" ]; then chmod -R u+rwx "$1" 2>/dev/null || true; rm -rf "$1"; fi
  mkdir -p "$1"
}

d=$1
if [ "$d" != - ]; then
  make_fresh "$d"

  # links/: a link to a folder, to a file, to nothing, and to itself.
  mkdir "$d/links" "$d/links/folder"
  echo hello >"$d/links/file.txt"
  ln -s folder "$d/links/to_folder"
  ln -s file.txt "$d/links/to_file"
  ln -s missing "$d/links/dangling"
  ln -s loop "$d/links/loop"

  # special/: a FIFO without a writer, a socket no one listens on, and (only root may make
  # them) a character device that is a null device and a block device that no driver serves,
  # so that a layer that opened them would neither harm nor reach anything of the machine.
  mkdir "$d/special"
  mkfifo "$d/special/fifo"
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$d/special/socket"
  if [ "$(id -u)" -eq 0 ]; then
    mknod "$d/special/chr" c 1 3 && mknod "$d/special/blk" b 0 0 || rm -f "$d/special/chr"
  fi

  # denied/: a folder that can be read but not entered, one that can be entered but not read,
  # and a file that cannot be read.
  mkdir "$d/denied" "$d/denied/noenter" "$d/denied/noread"
  echo inner >"$d/denied/noenter/inner"
  echo inner >"$d/denied/noread/inner"
  echo secret >"$d/denied/unreadable"
  chmod 0644 "$d/denied/noenter"
  chmod 0311 "$d/denied/noread"
  chmod 0200 "$d/denied/unreadable"
  # denied/walk/: the same two kinds of folder among thirty that can be searched, as a walk
  # meets them.
  mkdir "$d/denied/walk" "$d/denied/walk/noenter" "$d/denied/walk/noread"
  for i in $(seq 1 30); do mkdir "$d/denied/walk/open$i" && echo in >"$d/denied/walk/open$i/in"; done
  echo inner >"$d/denied/walk/noenter/inner"
  chmod 0644 "$d/denied/walk/noenter"
  chmod 0311 "$d/denied/walk/noread"
fi

# The times: each file is named by the Unix time of its last write, in seconds: the first and
# the last that a FILETIME holds and a neighbour of each, 2^40 s, and one beyond each end.
if [ $# -gt 1 ] && [ "$(stat -f -c %T "$(dirname "$2")" 2>/dev/null)" = tmpfs ]; then
  t=$2
  make_fresh "$t"
  for s in -11644473601 -11644473600 -11644473599.9999999 1099511627776 \
           1833029933770.9551614 1833029933771; do
    touch -d "@$s" "$t/$s"
  done
fi
