#!/bin/sh
# Registers the redirect module in the provider catalog (64-bit system).
# The module, libtarnwick-redirect.so beside the client, is built separately;
# its path is registered whether or not it is there yet.
. "$(dirname "$0")/providercatalog.sh" || exit 1
folder=$(program_folder) || exit 1
register_module "$folder/libtarnwick-redirect.so"
