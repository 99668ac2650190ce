#!/bin/sh
# Removes the redirect module from the provider catalog (64-bit system).
. "$(dirname "$0")/providercatalog.sh" || exit 1
unregister_module
