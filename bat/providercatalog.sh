# Shared by the install and format scripts (sourced, not run).
#
# The provider catalog is a per-user text file,
#   ${XDG_CONFIG_HOME:-$HOME/.config}/Tarnwick/providers
# with one provider per line: "{GUID} <path of the module>". Blank lines and
# lines starting with '#' are ignored by the client. Every change replaces
# the file in one rename, so a reader never sees half of it.
#
# For programs started from the desktop, installing also writes the session
# line ${XDG_CONFIG_HOME:-$HOME/.config}/environment.d/60-tarnwick.conf
# (read at the next log-in), which preloads a per-user copy of the module
# kept in ${XDG_DATA_HOME:-$HOME/.local/share}/Tarnwick/: the copy stays
# when the package is removed or upgraded, so the session never names a
# file that is gone.

TARNWICK_PROVIDER_GUID='{D3C21122-85E1-53F3-9BB6-23D30C7B09EF}'

MODULE_FILE_NAME='libtarnwick-redirect.so'

# An XDG folder: the variable's value `$1` when it is an absolute path,
# else `$2` in the home folder.
xdg_root() {
    case "$1" in
    /*) printf '%s\n' "$1" ;;
    *)
        if [ -z "$HOME" ]; then
            echo "providers: no home folder" >&2
            return 1
        fi
        printf '%s/%s\n' "$HOME" "$2"
        ;;
    esac
}

# The user's configuration and data folders.
config_root() {
    xdg_root "$XDG_CONFIG_HOME" .config
}

data_root() {
    xdg_root "$XDG_DATA_HOME" .local/share
}

# Where the catalog lives; the client looks in the same place.
catalog_path() {
    root=$(config_root) || return 1
    printf '%s/Tarnwick/providers\n' "$root"
}

# The per-user copy of the module, and the session line naming it.
module_copy_path() {
    root=$(data_root) || return 1
    printf '%s/Tarnwick/%s\n' "$root" "$MODULE_FILE_NAME"
}

session_line_path() {
    root=$(config_root) || return 1
    printf '%s/environment.d/60-tarnwick.conf\n' "$root"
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

# Copies the file `$2` over `$1` in one rename.
replace_file() {
    target=$1
    folder=$(dirname "$target")
    mkdir -p "$folder" || return 1
    temp=$(mktemp "$folder/.tarnwick.XXXXXX") || return 1
    if cp "$2" "$temp" && chmod 0644 "$temp" && mv -f "$temp" "$target"; then
        return 0
    fi
    rm -f "$temp"
    return 1
}

# The session line: the per-user copy in front of whatever else the session
# preloads. LD_PRELOAD splits at blanks and colons, and environment.d expands
# '$' and '\\': a copy whose path holds any of them gets no session line.
write_session_line() {
    copy=$1
    case "$copy" in
    *[[:space:]:\$\\]*)
        echo "install: $copy cannot be preloaded for the session (blank, colon, \$ or \\ in its path)" >&2
        return 0
        ;;
    esac
    line=$(session_line_path) || return 1
    mkdir -p "$(dirname "$line")" || return 1
    {
        printf '# Written by Tarnwick: its redirect module in every program of the session.\n'
        printf 'LD_PRELOAD=%s${LD_PRELOAD:+:$LD_PRELOAD}\n' "$copy"
    } >"$line.new" && mv -f "$line.new" "$line" && return 0
    rm -f "$line.new"
    return 1
}

# Install: the per-user copy and the session line, then the catalog line,
# which is what makes the module count as installed. Nothing is registered
# when the module file is missing.
install_module() {
    module=$1
    if [ ! -f "$module" ]; then
        echo "install: the redirect module $module is missing" >&2
        return 1
    fi
    copy=$(module_copy_path) || return 1
    replace_file "$copy" "$module" || return 1
    write_session_line "$copy" || return 1
    register_module "$module"
}

# Remove: the catalog line, the session line and the per-user copy.
remove_module() {
    unregister_module || return 1
    line=$(session_line_path) && rm -f "$line"
    copy=$(module_copy_path) && rm -f "$copy"
    return 0
}
