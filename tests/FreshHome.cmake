# Empties a test's home and makes its folders (the runtime folder 0700).
file(REMOVE_RECURSE "${HOME}")
file(MAKE_DIRECTORY "${HOME}/data" "${HOME}/config")
file(MAKE_DIRECTORY "${HOME}/run")
file(CHMOD "${HOME}/run" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
