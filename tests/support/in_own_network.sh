#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a network namespace of its own whose only interface is loopback, with
# multicast on it: Link's peers then find each other without a packet leaving the machine.
# Exits 77 (skipped) where unprivileged namespaces are not allowed.
if [ "$1" != "--inside" ]; then
  unshare --user --map-root-user --net true 2>/dev/null || { echo "no network namespace here" >&2; exit 77; }
  exec unshare --user --map-root-user --net "$0" --inside "$@"
fi
shift
ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo || exit 1
exec "$@"
