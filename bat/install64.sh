#!/bin/sh
# Installs the redirect module (64-bit system): registers
# libtarnwick-redirect.so beside the client in the provider catalog, and
# preloads a per-user copy of it for the programs of the next desktop
# session. Fails, registering nothing, when the module is missing.
. "$(dirname "$0")/providercatalog.sh" || exit 1
folder=$(program_folder) || exit 1
install_module "$folder/$MODULE_FILE_NAME"
