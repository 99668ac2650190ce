#!/bin/sh
# Removes the redirect module (64-bit system): its catalog line, the
# session line and the per-user copy.
. "$(dirname "$0")/providercatalog.sh" || exit 1
remove_module
