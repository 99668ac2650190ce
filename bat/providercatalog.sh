# Shared by the install and format scripts (sourced, not run).
#
# The provider catalog is a per-user text file,
#   ${XDG_CONFIG_HOME:-$HOME/.config}/Tarnwick/providers
# with one provider per line: "{GUID} <path of the module>". Blank lines and
# lines starting with '#' are ignored by the client. Every change replaces
# the file in one rename, so a reader never sees half of it.

TARNWICK_PROVIDER_GUID='{D3C21122-85E1-53F3-9BB6-23D30C7B09EF}'

# Where the catalog lives; the client looks in the same place.
catalog_path() {
    case "$XDG_CONFIG_HOME" in
    /*) printf '%s/Tarnwick/providers\n' "$XDG_CONFIG_HOME" ;;
    *)
        if [ -z "$HOME" ]; then
            echo "providers: no home folder" >&2
            return 1
        fi
        printf '%s/.config/Tarnwick/providers\n' "$HOME"
        ;;
    esac
}

# The program folder: the parent of the folder holding these scripts.
program_folder() {
    (cd "$(dirname "$0")/.." && pwd)
}

# Copies stdin to stdout without the lines of our provider (matched as the
# client matches them: the first 38 characters after leading blanks, in any
# letter case).
without_our_provider() {
    awk -v guid="$TARNWICK_PROVIDER_GUID" '{
        s = $0
        sub(/^[ \t]+/, "", s)
        if (toupper(substr(s, 1, 38)) != guid) print
    }'
}

# Rewrites the catalog: the other providers' lines, then `$1` when given.
# Leaves the catalog untouched when anything fails.
rewrite_catalog() {
    catalog=$(catalog_path) || return 1
    folder=$(dirname "$catalog")
    if [ -z "$1" ] && [ ! -e "$catalog" ]; then
        return 0  # nothing to remove
    fi
    mkdir -p "$folder" || return 1
    temp=$(mktemp "$folder/.providers.XXXXXX") || return 1
    written=yes
    {
        if [ -e "$catalog" ]; then without_our_provider <"$catalog" || written=no; fi
        if [ -n "$1" ]; then printf '%s\n' "$1" || written=no; fi
    } >"$temp" || written=no
    if [ "$written" = yes ] && mv -f "$temp" "$catalog"; then
        return 0
    fi
    rm -f "$temp"
    return 1
}

# Registers the module at `$1` under our provider identifier, once.
register_module() {
    rewrite_catalog "$TARNWICK_PROVIDER_GUID $1"
}

# Removes every registration of our provider identifier.
unregister_module() {
    rewrite_catalog ""
}
